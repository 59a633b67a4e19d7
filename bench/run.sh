#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times find(1), the headless scanner and a scan in the main window on generated trees, and checks
# the figures against the targets we hold ourselves to.
#
#   bench/run.sh [--quick] [--sizes "N1 N2 ..."] [--build DIR] [--base DIR] [--seed S] [--no-build]
#
#   --quick      trees of 10,000 and 100,000 files instead of 100,000 and 1,000,000
#   --sizes      the tree sizes, smallest first; growth is taken from the first to the last
#   --build      build folder (default build-bench in the work tree)
#   --base       where the trees go (default /tmp/vidivedo-bench); a tree is kept between runs and
#                made again only when its options or the generator change
#   --seed       generator seed (default 1)
#   --no-build   use the programs already in the build folder
#
# Every command runs once untimed to warm the cache, then 5 times (3 from a million files on),
# the runs of the three commands taking turns so that they see the same cache. The table shows the
# median wall time and the highest peak resident memory of the runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
base=/tmp/vidivedo-bench
sizes="100000 1000000"
seed=1
do_build=1

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) sizes="10000 100000" ;;
    --sizes) sizes=$2; shift ;;
    --build) build=$2; shift ;;
    --base) base=$2; shift ;;
    --seed) seed=$2; shift ;;
    --no-build) do_build=0 ;;
    -h|--help) sed -n '3,18p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

case "$build" in /*) ;; *) build=$PWD/$build ;; esac
mkdir -p "$base"
base=$(cd "$base" && pwd)
# Trees are removed and made again under base: never at the top of the disk or inside the work tree.
if [ "$base" = / ] || case "$base/" in "$root"/*) true ;; *) false ;; esac; then
  echo "run.sh: refusing to use $base for generated trees" >&2
  exit 2
fi

if [ "$do_build" = 1 ]; then
  echo "== Building in $build"
  # The tests are not needed here, and a test half-written elsewhere in the tree must not stop a bench run.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDIVEDO_WERROR=ON -DVIDIVEDO_TESTS=OFF >/dev/null
  cmake --build "$build" --target vidivedo-gentree vidivedo-measure vidivedo-scan
  if ! cmake --build "$build" --target vidivedo-gui-bench; then
    echo "run.sh: vidivedo-gui-bench did not build; the window's figures are left out" >&2
  fi
fi

gentree=$build/vidivedo-gentree
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan
gui=$build/vidivedo-gui-bench
for p in "$gentree" "$measure" "$scan"; do
  [ -x "$p" ] || { echo "run.sh: $p is missing" >&2; exit 2; }
done
have_gui=0
[ -x "$gui" ] && have_gui=1
commands="find scan"
[ "$have_gui" = 1 ] && commands="find scan gui"

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-bench-results.XXXXXX")
# An empty settings folder: the scanner then uses the default extension list, as the window bench does.
export XDG_CONFIG_HOME=$results/config
trap 'rm -rf "$results"' EXIT

# --- trees --------------------------------------------------------------------------------------
gen_hash=$(cksum <"$root/bench/gentree.cpp" | cut -d' ' -f1)
for n in $sizes; do
  tree=$base/tree-$n-s$seed
  stamp=$tree.stamp
  want="gentree $gen_hash --seed $seed --files $n"
  if [ -d "$tree" ] && [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$want" ]; then
    echo "== Tree of $n files: kept from an earlier run ($tree)"
    sed -n 2p "$stamp" 2>/dev/null || true
  else
    echo "== Making the tree of $n files in $tree"
    rm -rf "$tree" "$stamp"
    start=$(date +%s)
    summary=$("$gentree" --seed "$seed" --files "$n" "$tree")
    echo "$summary  [$(($(date +%s) - start)) s]"
    # Line 1 decides reuse; line 2 keeps the summary for the runs that reuse the tree.
    printf '%s\n%s\n' "$want" "$summary" >"$stamp"
  fi
done

# --- runs ---------------------------------------------------------------------------------------
run_cmd() { # run_cmd CMD TREE OUTFILE
  local cmd=$1 tree=$2 out=$3
  case "$cmd" in
    find) "$measure" -n -o "$out" find "$tree" -type f -printf '%f\t%s\t%T@\n' ;;
    scan) "$measure" -n -N -o "$out" "$scan" "$tree" ;;
    gui) "$measure" -n -N -o "$out" "$gui" "$tree" ;;
  esac
}

failed_runs=0
for n in $sizes; do
  tree=$base/tree-$n-s$seed
  echo "== Warming the cache on $n files"
  find "$tree" -type f -printf '%f\t%s\t%T@\n' >/dev/null
  "$scan" "$tree" >/dev/null 2>"$results/scan-$n.stderr" || echo "run.sh: the scanner failed on $n files" >&2
  echo "   scanner says: $(tail -n 3 "$results/scan-$n.stderr" | tr '\n' ' ')"
  if [ "$have_gui" = 1 ]; then
    label=$("$gui" "$tree" 2>"$results/gui-$n.stderr") || echo "run.sh: the window bench failed on $n files" >&2
    echo "   window shows: $label ($(tail -n 1 "$results/gui-$n.stderr"))"
  fi
  reps=5
  [ "$n" -ge 1000000 ] && reps=3
  echo "== Timing $n files, $reps runs each"
  for ((r = 1; r <= reps; r++)); do
    for cmd in $commands; do
      if ! run_cmd "$cmd" "$tree" "$results/$cmd-$n.runs"; then
        echo "run.sh: $cmd failed on $n files (run $r)" >&2
        failed_runs=$((failed_runs + 1))
      fi
    done
  done
done

# --- figures ------------------------------------------------------------------------------------
median() { # median of the wall times in a runs file
  sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p' "$1" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
peak_mb() { # highest peak resident memory in a runs file, in MB
  sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' "$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'
}
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
le() { awk "BEGIN { exit !($1 <= $2) }"; }

declare -A wall mem
for n in $sizes; do
  for cmd in $commands; do
    wall[$cmd-$n]=$(median "$results/$cmd-$n.runs")
    mem[$cmd-$n]=$(peak_mb "$results/$cmd-$n.runs")
  done
done

echo
printf '%-10s %-6s %10s %10s %8s\n' files what "median s" "peak MB" "x find"
for n in $sizes; do
  for cmd in $commands; do
    printf '%-10s %-6s %10.3f %10s %8s\n' "$n" "$cmd" "${wall[$cmd-$n]}" "${mem[$cmd-$n]}" \
      "$(calc "${wall[$cmd-$n]} / ${wall[find-$n]}")"
  done
done

first=${sizes%% *}
last=${sizes##* }
growth_limit=$(calc "1.1 * $last / $first")
if [ "$first" != "$last" ]; then
  echo
  echo "Growth from $first to $last files ($(calc "$last / $first")x the files):"
  for cmd in $commands; do
    printf '  %-6s %8sx\n' "$cmd" "$(calc "${wall[$cmd-$last]} / ${wall[$cmd-$first]}")"
  done
fi

fails=0
check() { # check TEXT OK
  if [ "$2" = 1 ]; then echo "  PASS  $1"; else echo "  FAIL  $1"; fails=$((fails + 1)); fi
}
verdict() { if le "$1" "$2"; then echo 1; else echo 0; fi; }

echo
echo "Targets:"
for n in $sizes; do
  r=$(calc "${wall[scan-$n]} / ${wall[find-$n]}")
  check "scanner <= 1.3 x find at $n files ($r x)" "$(verdict "$r" 1.3)"
  if [ "$have_gui" = 1 ]; then
    r=$(calc "${wall[gui-$n]} / ${wall[find-$n]}")
    check "window <= 2 x find at $n files ($r x)" "$(verdict "$r" 2)"
  fi
done
if [ -n "${mem[scan-1000000]:-}" ]; then
  check "scanner peak memory <= 150 MB at 1000000 files (${mem[scan-1000000]} MB)" \
    "$(verdict "${mem[scan-1000000]}" 150)"
else
  echo "  n/a   scanner peak memory <= 150 MB at 1000000 files (no tree of that size in this run)"
fi
if [ "$first" != "$last" ]; then
  for cmd in $commands; do
    [ "$cmd" = find ] && continue
    g=$(calc "${wall[$cmd-$last]} / ${wall[$cmd-$first]}")
    check "$cmd growth $first -> $last <= ${growth_limit}x (${g}x)" "$(verdict "$g" "$growth_limit")"
  done
fi
[ "$have_gui" = 1 ] || echo "  n/a   window targets (vidivedo-gui-bench missing)"
if [ "$failed_runs" -gt 0 ]; then
  echo "  FAIL  $failed_runs runs ended with a non-zero status"
  fails=$((fails + 1))
fi
[ "$fails" = 0 ]
