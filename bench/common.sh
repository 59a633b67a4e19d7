#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the benchmark scripts share; sourced once root is set, before the script's options are read.

# Where every script builds and makes its trees unless told otherwise.
build=$root/build-bench
base=/tmp/vidivedo-bench
do_build=1

# The options every script takes, for the last case of its option loop: bench_option NAME "$@" takes
# --build DIR, --base DIR, --no-build or --help (the script's opening comment), and refuses anything
# else; bench_words is then the number of words it took.
bench_option() {
  local name=$1
  shift
  bench_words=1
  case "$1" in
    --build) build=$2; bench_words=2 ;;
    --base) base=$2; bench_words=2 ;;
    --no-build) do_build=0 ;;
    -h|--help) awk 'NR > 2 && !/^#/ { exit } NR > 2' "$0"; exit 0 ;;
    *) echo "$name: unknown argument $1" >&2; exit 2 ;;
  esac
}

# Makes build and base absolute. Trees are removed and made again under base: never at the top of
# the disk or inside the work tree.
bench_settle_folders() {
  case "$build" in /*) ;; *) build=$PWD/$build ;; esac
  mkdir -p "$base"
  base=$(cd "$base" && pwd)
  if [ "$base" = / ] || case "$base/" in "$root"/*) true ;; *) false ;; esac; then
    echo "$1: refusing to use $base for generated trees" >&2
    exit 2
  fi
}

# Builds the tree generator, the timer and the scanner, and the further targets named, in the bench's
# own release build. The tests are not needed here, and a test half-written elsewhere in the tree must
# not stop a bench run.
bench_build() {
  echo "== Building in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDIVEDO_WERROR=ON -DVIDIVEDO_TESTS=OFF >/dev/null
  cmake --build "$build" --target vidivedo-gentree vidivedo-measure vidivedo-scan "$@"
}

# The median of the wall times in a file of vidivedo-measure lines; the highest peak resident memory
# there, in MB; a figure worked out to two decimals.
median() {
  sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p' "$1" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
peak_mb() {
  sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' "$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'
}
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

# A checksum of the tree generator's sources, for the stamps of the trees kept between runs: a change to
# any of its files makes them again.
gentree_hash() { cat "$root/bench/gentree.h" "$root"/bench/gentree*.cpp | cksum | cut -d' ' -f1; }

# Makes a tree with the generator ($gentree), or keeps the one an earlier run made with the same
# generator and the same arguments, and says which, with the generator's summary:
# bench_tree FOLDER GENTREE-ARGS... bench_tree_made is then 1 when it made the tree.
bench_tree() {
  local tree=$1 stamp=$1.stamp want summary
  shift
  want="gentree $(gentree_hash) $*"
  bench_tree_made=0
  if [ -d "$tree" ] && [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$want" ]; then
    echo "== Tree kept from an earlier run: $tree"
    sed -n 2p "$stamp"
  else
    echo "== Making the tree $tree"
    rm -rf "$tree" "$stamp"
    summary=$("$gentree" "$@" "$tree")
    echo "$summary"
    printf '%s\n%s\n' "$want" "$summary" >"$stamp"
    bench_tree_made=1
  fi
}
