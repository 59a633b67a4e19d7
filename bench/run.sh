#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times find(1), the headless scanner and a scan in the main window on generated trees, and checks
# the figures against the targets we hold ourselves to.
#
#   bench/run.sh [--quick] [--sizes "N1 N2 ..."] [--cold] [--build DIR] [--base DIR] [--seed S] [--no-build]
#
#   --quick      trees of 10,000 and 100,000 files instead of 100,000 and 1,000,000
#   --sizes      the tree sizes, smallest first; growth is taken from the first to the last
#                (for the scaling line: --sizes "1000000 5000000")
#   --cold       drop the page cache before every timed run of every command, find included
#                (needs root on Linux; without it the script says so and skips the cold runs)
#   --build      build folder (default build-bench in the work tree)
#   --base       where the trees go (default /tmp/vidivedo-bench); a tree is kept between runs and
#                made again only when its options or the generator change
#   --seed       generator seed (default 1)
#   --no-build   use the programs already in the build folder
#
# Each size has two trees: the usual one (half the files have a listed extension) and one where every
# file has a listed extension, as in a music or photo collection. Every command runs once untimed to
# warm the cache, then 5 times (3 from a million files on), the runs of the commands taking turns so
# that they see the same cache. The scanner runs at its default number of threads and at --jobs 1.
# The table shows the median wall time and the highest peak resident memory of the runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
base=/tmp/vidivedo-bench
sizes="100000 1000000"
seed=1
do_build=1
cold=0

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) sizes="10000 100000" ;;
    --sizes) sizes=$2; shift ;;
    --build) build=$2; shift ;;
    --base) base=$2; shift ;;
    --seed) seed=$2; shift ;;
    --no-build) do_build=0 ;;
    --cold) cold=1 ;;
    -h|--help) sed -n '3,23p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

. "$root/bench/common.sh"
bench_settle_folders run.sh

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
commands="find scan scan1"
[ "$have_gui" = 1 ] && commands="find scan scan1 gui"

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
export XDG_CONFIG_HOME=$results/config
trap 'rm -rf "$results"' EXIT

# --- trees --------------------------------------------------------------------------------------
gen_hash=$(cksum <"$root/bench/gentree.cpp" | cut -d' ' -f1)
kinds="plain listed"
tree_of() { # tree_of N KIND
  if [ "$2" = listed ]; then echo "$base/tree-$1-s$seed-listed"; else echo "$base/tree-$1-s$seed"; fi
}
for n in $sizes; do
 for kind in $kinds; do
  tree=$(tree_of "$n" "$kind")
  stamp=$tree.stamp
  extra=()
  [ "$kind" = listed ] && extra=(--ext-share 1)
  want="gentree $gen_hash --seed $seed --files $n${extra[*]:+ ${extra[*]}}"
  if [ -d "$tree" ] && [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$want" ]; then
    echo "== Tree of $n files ($kind): kept from an earlier run ($tree)"
    sed -n 2p "$stamp" 2>/dev/null || true
  else
    echo "== Making the tree of $n files ($kind) in $tree"
    rm -rf "$tree" "$stamp"
    start=$(date +%s)
    summary=$("$gentree" --seed "$seed" --files "$n" "${extra[@]}" "$tree")
    echo "$summary  [$(($(date +%s) - start)) s]"
    # Line 1 decides reuse; line 2 keeps the summary for the runs that reuse the tree.
    printf '%s\n%s\n' "$want" "$summary" >"$stamp"
  fi
 done
done

# --- runs ---------------------------------------------------------------------------------------
run_cmd() { # run_cmd CMD TREE OUTFILE
  local cmd=$1 tree=$2 out=$3
  case "$cmd" in
    find) "$measure" -n -o "$out" find "$tree" -type f -printf '%f\t%s\t%T@\n' ;;
    scan) "$measure" -n -N -o "$out" "$scan" "$tree" ;;
    scan1) "$measure" -n -N -o "$out" "$scan" --jobs 1 "$tree" ;;
    gui) "$measure" -n -N -o "$out" "$gui" "$tree" ;;
  esac
}

failed_runs=0
for n in $sizes; do
 for kind in $kinds; do
  tree=$(tree_of "$n" "$kind")
  key=$n-$kind
  echo "== Warming the cache on $n files ($kind)"
  find "$tree" -type f -printf '%f\t%s\t%T@\n' >/dev/null
  "$scan" "$tree" >/dev/null 2>"$results/scan-$key.stderr" || echo "run.sh: the scanner failed on $n files" >&2
  echo "   scanner says: $(tail -n 3 "$results/scan-$key.stderr" | tr '\n' ' ')"
  if [ "$have_gui" = 1 ]; then
    label=$("$gui" "$tree" 2>"$results/gui-$key.stderr") || echo "run.sh: the window bench failed on $n files" >&2
    echo "   window shows: $label ($(tail -n 1 "$results/gui-$key.stderr"))"
  fi
  reps=5
  [ "$n" -ge 1000000 ] && reps=3
  echo "== Timing $n files ($kind), $reps runs each$([ "$cold" = 1 ] && echo ', cold cache')"
  for ((r = 1; r <= reps; r++)); do
    for cmd in $commands; do
      drop_cache
      if ! run_cmd "$cmd" "$tree" "$results/$cmd-$key.runs"; then
        echo "run.sh: $cmd failed on $n files, $kind (run $r)" >&2
        failed_runs=$((failed_runs + 1))
      fi
    done
  done
 done
done

# --- figures ------------------------------------------------------------------------------------
le() { awk "BEGIN { exit !($1 <= $2) }"; }

declare -A wall mem
for n in $sizes; do
  for kind in $kinds; do
    for cmd in $commands; do
      wall[$cmd-$n-$kind]=$(median "$results/$cmd-$n-$kind.runs")
      mem[$cmd-$n-$kind]=$(peak_mb "$results/$cmd-$n-$kind.runs")
    done
  done
done

echo
echo "$(nproc) cores; cache $([ "$cold" = 1 ] && echo "cold (dropped before every run)" || echo warm);" \
  "scan: the headless scanner at its default threads, scan1: at --jobs 1, gui: a scan in the window"
printf '%-10s %-7s %-6s %10s %10s %8s %10s\n' files tree what "median s" "peak MB" "x find" "bytes/file"
for n in $sizes; do
  for kind in $kinds; do
    for cmd in $commands; do
      printf '%-10s %-7s %-6s %10.3f %10s %8s %10s\n' "$n" "$kind" "$cmd" "${wall[$cmd-$n-$kind]}" \
        "${mem[$cmd-$n-$kind]}" "$(calc "${wall[$cmd-$n-$kind]} / ${wall[find-$n-$kind]}")" \
        "$(calc "${mem[$cmd-$n-$kind]} * 1048576 / $n")"
    done
  done
done

first=${sizes%% *}
last=${sizes##* }
if [ "$first" != "$last" ]; then
  echo
  echo "Growth from $first to $last files ($(calc "$last / $first")x the files), plain tree:"
  for cmd in $commands; do
    printf '  %-6s %8sx\n' "$cmd" "$(calc "${wall[$cmd-$last-plain]} / ${wall[$cmd-$first-plain]}")"
  done
fi

fails=0
check() { # check TEXT OK
  if [ "$2" = 1 ]; then echo "  PASS  $1"; else echo "  FAIL  $1"; fails=$((fails + 1)); fi
}
verdict() { if le "$1" "$2"; then echo 1; else echo 0; fi; }
ratio() { calc "${wall[$1-$2]} / ${wall[find-$2]}"; } # ratio CMD N-KIND

echo
echo "Targets:"
for n in $sizes; do
  # Warm, from a million files on: 0.30 x find for the scanner, 0.40 x for the window, 0.10 more where
  # every file is listed. Cold, at every size: 0.50 x and 0.60 x on both trees.
  if [ "$cold" = 0 ] && [ "$n" -lt 1000000 ]; then
    echo "  n/a   warm targets at $n files (they hold from a million files on)"
    continue
  fi
  for kind in $kinds; do
    if [ "$cold" = 1 ]; then
      scan_limit=0.50 gui_limit=0.60
    elif [ "$kind" = listed ]; then
      scan_limit=0.40 gui_limit=0.50
    else
      scan_limit=0.30 gui_limit=0.40
    fi
    r=$(ratio scan "$n-$kind")
    check "scanner <= $scan_limit x find at $n files, $kind ($r x)" "$(verdict "$r" "$scan_limit")"
    if [ "$have_gui" = 1 ]; then
      r=$(ratio gui "$n-$kind")
      check "window <= $gui_limit x find at $n files, $kind ($r x)" "$(verdict "$r" "$gui_limit")"
    fi
  done
done
for n in $sizes; do
  [ "$n" -ge 1000000 ] || continue
  for kind in $kinds; do
    for cmd in scan gui; do
      [ -n "${mem[$cmd-$n-$kind]:-}" ] || continue
      b=$(calc "${mem[$cmd-$n-$kind]} * 1048576 / $n")
      check "$cmd peak memory <= 150 bytes a file at $n files, $kind ($b)" "$(verdict "$b" 150)"
    done
  done
done
if [ "$first" != "$last" ] && [ "$cold" = 0 ]; then
  # The ratio to find may grow at most 15% from the smallest tree to the largest.
  r1=$(ratio scan "$first-plain")
  r2=$(ratio scan "$last-plain")
  g=$(calc "$r2 / $r1")
  check "scanner's ratio to find grows at most 15% from $first to $last files (${r1} -> ${r2} x, ${g}x)" \
    "$(verdict "$g" 1.15)"
fi
[ "$have_gui" = 1 ] || echo "  n/a   window targets (vidivedo-gui-bench missing)"
if [ "$failed_runs" -gt 0 ]; then
  echo "  FAIL  $failed_runs runs ended with a non-zero status"
  fails=$((fails + 1))
fi
[ "$fails" = 0 ]
