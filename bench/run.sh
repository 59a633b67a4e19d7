#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times find(1), find split over the cores, the headless scanner at --jobs 1 and at its default
# threads, and a scan in the main window, side by side on trees of the shapes people have, and
# checks the figures against the targets we hold ourselves to.
#
#   bench/run.sh [--quick] [--shapes "S1 S2 ..."] [--tree DIR]... [--sizes "N1 N2 ..."] [--cold]
#                [--reps N] [--build DIR] [--base DIR] [--seed S] [--no-build] [--against DIR]
#
#   --shapes     generated trees, any of (default: all of them):
#                  tiny      1,000 files in 31 folders
#                  bench     8 folders a folder, 4 levels (4,681 folders), of each --sizes; "listed":
#                            the same with every file of a listed extension
#                  small     folders of 8 files, as /usr has them (37,449 folders, 299,592 files)
#                  packages  a package tree as npm leaves it: node_modules in packages, folders of 3 to
#                            20 files with long names (330,000 files; 50,000 with --quick)
#   --tree DIR   a real folder of this machine as well (for example /usr); repeatable
#   --quick      trees of 10,000 and 100,000 files for bench, smaller small and packages trees
#   --sizes      the sizes of the bench trees, smallest first (default "100000 1000000")
#   --cold       drop the page cache before every timed run of every command, find included
#                (needs root on Linux; without it the script says so and skips the cold runs)
#   --reps       timed runs of each command (default 5; 21 below 10,000 files, 3 from a million on)
#   --build      build folder (default build-bench in the work tree)
#   --base       where the trees go (default /tmp/vidivedo-bench); a tree is kept between runs and
#                made again only when its options or the generator change
#   --seed       generator seed (default 1)
#   --no-build   use the programs already in the build folder
#   --against    the build folder of another version (its vidivedo-scan and vidivedo-gui-bench), timed
#                in the same runs, taking turns with this one; a second table gives this version's
#                times as a share of that one's
#
# Every tree is scanned twice over: with the default extension list, and with a list of the
# extensions that take most of its files ("most", worked out from the tree itself), so that nearly
# every file is stat'ed and recorded. Every command runs once untimed to warm the cache, then the
# timed runs, the commands taking turns so that they see the same cache and the same load. The
# tables show medians of wall time and the highest peak resident memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
sizes="100000 1000000"
shapes="tiny bench small packages"
trees_given=()
seed=1
cold=0
quick=0
reps_given=
against=

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) sizes="10000 100000"; quick=1 ;;
    --sizes) sizes=$2; shift ;;
    --shapes) shapes=$2; shift ;;
    --tree) trees_given+=("$(cd "$2" && pwd)"); shift ;;
    --reps) reps_given=$2; shift ;;
    --seed) seed=$2; shift ;;
    --cold) cold=1 ;;
    --against) against=$(cd "$2" && pwd); shift ;;
    *) bench_option run.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done

bench_settle_folders run.sh

if [ "$do_build" = 1 ]; then
  bench_build
  if ! cmake --build "$build" --target vidivedo-gui-bench; then
    echo "run.sh: vidivedo-gui-bench did not build; the window's figures are left out" >&2
  fi
fi

gentree=$build/vidivedo-gentree
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan
gui=$build/vidivedo-gui-bench
split=$root/bench/findsplit.sh
for p in "$gentree" "$measure" "$scan"; do
  [ -x "$p" ] || { echo "run.sh: $p is missing" >&2; exit 2; }
done
have_gui=0
[ -x "$gui" ] && have_gui=1

if [ "$cold" = 1 ]; then
  if [ "$(uname -s)" = Linux ] && [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
    echo "== Cold cache: the page cache is dropped before every timed run of every command"
  else
    echo "run.sh: --cold needs root on Linux to drop the page cache; it cannot here, so the cold runs are skipped" >&2
    exit 0
  fi
fi
drop_cache() { [ "$cold" = 1 ] && sync && echo 3 >/proc/sys/vm/drop_caches; return 0; }

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-bench-results.XXXXXX")
# An empty settings folder: the scanner then uses the default extension list, as the window bench does.
export XDG_CONFIG_HOME=$results/config XDG_CACHE_HOME=$results/cache # never the user's own
trap 'rm -rf "$results"' EXIT

# --- trees --------------------------------------------------------------------------------------
names=()         # one per tree, in table order
declare -A path  # tree name -> folder
declare -A files # tree name -> files in it
make_tree() { # make_tree NAME GENTREE-OPTIONS...
  local name=$1
  shift
  bench_tree "$base/$name-s$seed" --seed "$seed" "$@"
  names+=("$name")
  path[$name]=$base/$name-s$seed
}
for shape in $shapes; do
  case "$shape" in
    tiny) make_tree tiny --files 1000 --fanout 5 --depth 2 ;;
    bench)
      for n in $sizes; do
        make_tree "bench-$n" --files "$n"
        make_tree "bench-$n-listed" --files "$n" --ext-share 1
      done ;;
    small)
      if [ "$quick" = 1 ]; then make_tree small --files-per-folder 8 --fanout 8 --depth 4
      else make_tree small --files-per-folder 8 --fanout 8 --depth 5; fi ;;
    packages)
      if [ "$quick" = 1 ]; then make_tree packages --packages --files 50000
      else make_tree packages --packages --files 330000; fi ;;
    *) echo "run.sh: unknown shape $shape" >&2; exit 2 ;;
  esac
done
for t in "${trees_given[@]}"; do
  name=$(basename "$t")
  names+=("$name")
  path[$name]=$t
done

# The extension keys (up to three characters after the last dot, upper-cased) that together take
# nine files in ten of those with one: the list that makes the scanner stat nearly every file.
most_list() {
  find "$1" -type f -printf '%f\n' 2>/dev/null | LC_ALL=C awk '
    { n = split($0, p, "."); if (n < 2 || p[n] == "") next; k = toupper(substr(p[n], 1, 3)); c[k]++; t++ }
    END { for (k in c) print c[k], k }' | sort -rn | awk -v total=0 '
    { v[NR] = $1; k[NR] = $2; total += $1 }
    END { s = 0; out = ""; for (i = 1; i <= NR && s < 0.9 * total; i++) { s += v[i]; out = out (out == "" ? "" : ";") k[i] }
          print out }'
}
declare -A list depth
for name in "${names[@]}"; do
  files[$name]=$(find "${path[$name]}" -type f 2>/dev/null | wc -l)
  list[$name]=$(most_list "${path[$name]}")
  depth[$name]=$("$split" --depth-for "${path[$name]}")
  echo "   $name: ${files[$name]} files; most: ${list[$name]}; find split at depth ${depth[$name]}"
done

# --- runs ---------------------------------------------------------------------------------------
run_cmd() { # run_cmd CMD TREE-NAME OUTFILE
  local cmd=$1 name=$2 out=$3 tree=${path[$2]}
  case "$cmd" in
    find) "$measure" -n -o "$out" find "$tree" -type f -printf '%f\t%s\t%T@\n' ;;
    split) "$measure" -n -N -o "$out" "$split" "$tree" "${depth[$name]}" ;;
    scan1-default) "$measure" -n -N -o "$out" "$scan" --jobs 1 "$tree" ;;
    scan-default) "$measure" -n -N -o "$out" "$scan" "$tree" ;;
    gui-default) "$measure" -n -N -o "$out" "$gui" "$tree" ;;
    scan1-most) "$measure" -n -N -o "$out" "$scan" --jobs 1 --ext "${list[$name]}" "$tree" ;;
    scan-most) "$measure" -n -N -o "$out" "$scan" --ext "${list[$name]}" "$tree" ;;
    gui-most) "$measure" -n -N -o "$out" "$gui" --ext "${list[$name]}" "$tree" ;;
    old-scan1-default) "$measure" -n -N -o "$out" "$against/vidivedo-scan" --jobs 1 "$tree" ;;
    old-scan-default) "$measure" -n -N -o "$out" "$against/vidivedo-scan" "$tree" ;;
    old-gui-default) "$measure" -n -N -o "$out" "$against/vidivedo-gui-bench" "$tree" ;;
    old-scan1-most) "$measure" -n -N -o "$out" "$against/vidivedo-scan" --jobs 1 --ext "${list[$name]}" "$tree" ;;
    old-scan-most) "$measure" -n -N -o "$out" "$against/vidivedo-scan" --ext "${list[$name]}" "$tree" ;;
    old-gui-most) "$measure" -n -N -o "$out" "$against/vidivedo-gui-bench" --ext "${list[$name]}" "$tree" ;;
  esac
}
commands="find split scan1-default scan-default scan1-most scan-most"
[ "$have_gui" = 1 ] && commands="find split scan1-default scan-default gui-default scan1-most scan-most gui-most"
if [ -n "$against" ]; then
  [ -x "$against/vidivedo-scan" ] || { echo "run.sh: $against/vidivedo-scan is missing" >&2; exit 2; }
  commands="$commands old-scan1-default old-scan-default old-scan1-most old-scan-most"
  [ "$have_gui" = 1 ] && [ -x "$against/vidivedo-gui-bench" ] && commands="$commands old-gui-default old-gui-most"
fi

failed_runs=0
for name in "${names[@]}"; do
  echo "== Warming the cache on $name"
  for cmd in $commands; do run_cmd "$cmd" "$name" /dev/null || true; done
  reps=${reps_given:-5}
  [ -z "$reps_given" ] && [ "${files[$name]}" -ge 1000000 ] && reps=3
  # A small tree takes milliseconds, where one disturbed run weighs more: more of them.
  [ -z "$reps_given" ] && [ "${files[$name]}" -lt 10000 ] && reps=21
  echo "== Timing $name, $reps runs each$([ "$cold" = 1 ] && echo ', cold cache')"
  for ((r = 1; r <= reps; r++)); do
    for cmd in $commands; do
      drop_cache
      if ! run_cmd "$cmd" "$name" "$results/$cmd-$name.runs"; then
        echo "run.sh: $cmd failed on $name (run $r)" >&2
        failed_runs=$((failed_runs + 1))
      fi
    done
  done
done

# --- figures ------------------------------------------------------------------------------------
peak_kb() { sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' "$1" 2>/dev/null | sort -n | tail -n 1; }
le() { awk "BEGIN { exit !($1 <= $2) }"; }

declare -A wall mem
for name in "${names[@]}"; do
  for cmd in $commands; do
    wall[$cmd-$name]=$(median "$results/$cmd-$name.runs")
    mem[$cmd-$name]=$(peak_kb "$results/$cmd-$name.runs")
  done
done

echo
echo "$(nproc) cores; cache $([ "$cold" = 1 ] && echo "cold (dropped before every run)" || echo warm); medians in seconds;" \
  "x: ratio to find; default: the scanner's own thread count; window: the whole program, start-up included"
printf '%-22s %-8s %8s %8s %8s %6s %8s %6s %7s %8s %6s %10s\n' tree list find split "jobs 1" x default x \
  "/jobs1" window x "bytes/file"
fails=0
check() { # check TEXT OK
  if [ "$2" = 1 ]; then echo "  PASS  $1"; else echo "  FAIL  $1"; fails=$((fails + 1)); fi
  return 0
}
verdict() { if le "$1" "$2"; then echo 1; else echo 0; fi; }
checks=()
for name in "${names[@]}"; do
  f=${wall[find-$name]}
  for l in default most; do
    s1=${wall[scan1-$l-$name]} s=${wall[scan-$l-$name]} g=${wall[gui-$l-$name]:-nan}
    bpf=$(awk "BEGIN { printf \"%.0f\", ${mem[scan-$l-$name]:-0} * 1024 / (${files[$name]} + 1) }")
    [ "$have_gui" = 1 ] && bpf="$bpf/$(awk "BEGIN { printf \"%.0f\", ${mem[gui-$l-$name]:-0} * 1024 / (${files[$name]} + 1) }")"
    printf '%-22s %-8s %8.3f %8.3f %8.3f %6s %8.3f %6s %7s %8s %6s %10s\n' "$name" "$l" "$f" "${wall[split-$name]}" \
      "$s1" "$(calc "$s1 / $f")" "$s" "$(calc "$s / $f")" "$(calc "$s / $s1")" "$g" \
      "$([ "$have_gui" = 1 ] && calc "$g / $f" || echo -)" "$bpf"
    # Warm: never slower than --jobs 1 on any tree; from 100,000 files on (below that, starting a
    # program costs more than find's whole walk) 0.35 x find for the scanner, never slower than find
    # at --jobs 1 (which stats every file it takes, as find does) and 0.45 x for the window. Cold: 0.5 x and 0.6 x, on the trees of a million files and the package tree.
    if [ "$cold" = 0 ]; then
      checks+=("default no slower than --jobs 1 on $name, $l list ($s / $s1 s)|$(verdict "$s" "$s1")")
      if [ "${files[$name]}" -ge 100000 ]; then
        checks+=("scanner <= 0.35 x find on $name, $l list ($(calc "$s / $f") x)|$(verdict "$(calc "$s / $f")" 0.35)")
        checks+=("--jobs 1 <= 1.0 x find on $name, $l list ($(calc "$s1 / $f") x)|$(verdict "$(calc "$s1 / $f")" 1.0)")
        [ "$have_gui" = 1 ] &&
          checks+=("window <= 0.45 x find on $name, $l list ($(calc "$g / $f") x)|$(verdict "$(calc "$g / $f")" 0.45)")
      fi
    elif [ "${files[$name]}" -ge 1000000 ] || [ "$name" = packages ]; then
      checks+=("scanner <= 0.5 x find on $name, $l list, cold ($(calc "$s / $f") x)|$(verdict "$(calc "$s / $f")" 0.5)")
      [ "$have_gui" = 1 ] &&
        checks+=("window <= 0.6 x find on $name, $l list, cold ($(calc "$g / $f") x)|$(verdict "$(calc "$g / $f")" 0.6)")
    fi
    if [ "${files[$name]}" -ge 1000000 ]; then
      for cmd in scan gui; do
        [ -n "${mem[$cmd-$l-$name]:-}" ] || continue
        b=$(awk "BEGIN { printf \"%.0f\", ${mem[$cmd-$l-$name]} * 1024 / ${files[$name]} }")
        checks+=("$cmd peak memory <= 150 bytes a file on $name, $l list ($b)|$(verdict "$b" 150)")
      done
    fi
  done
done

if [ -n "$against" ]; then
  echo
  echo "This version's medians as a share of those of $against (below 1: faster now)"
  printf '%-22s %-8s %8s %8s %8s\n' tree list "jobs 1" default window
  for name in "${names[@]}"; do
    for l in default most; do
      share() { [ -n "${wall[old-$1-$l-$name]:-}" ] && calc "${wall[$1-$l-$name]} / ${wall[old-$1-$l-$name]}" || echo -; }
      printf '%-22s %-8s %8s %8s %8s\n' "$name" "$l" "$(share scan1)" "$(share scan)" "$(share gui)"
    done
  done
fi

echo
echo "Targets:"
for c in "${checks[@]}"; do check "${c%|*}" "${c##*|}"; done
[ "$have_gui" = 1 ] || echo "  n/a   window targets (vidivedo-gui-bench missing)"
if [ "$failed_runs" -gt 0 ]; then
  echo "  FAIL  $failed_runs runs ended with a non-zero status"
  fails=$((fails + 1))
fi
[ "$fails" = 0 ]
