#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the headless scanner's --verify on a tree with real contents, side by side with reading the
# grouped files once (cat of them) and with jdupes, and the JSON Lines writer against the TSV one.
#
#   bench/verify.sh [--files N] [--build DIR] [--base DIR] [--seed S] [--no-build]
#
#   --files      files in the tree (default 100000)
#   --build      build folder (default build-bench in the work tree)
#   --base       where the tree goes (default /tmp/vidivedo-bench); kept between runs
#   --seed       generator seed (default 1)
#   --no-build   use the programs already in the build folder
#
# The tree: every file with a listed extension, sizes up to 256 KiB, 10% planted namesakes of which
# 30% differ from their original in one byte. jdupes (Debian's package, installed here when missing,
# for this script only) compares every file by contents. Every command runs once to warm the cache,
# then 5 times, taking turns; the table shows median wall times.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
files=100000
seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift ;;
    --seed) seed=$2; shift ;;
    *) bench_option verify.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done
bench_settle_folders verify.sh

. "$root/scripts/deps.sh"
vidivedo_install_packages "${VIDIVEDO_BENCH_PACKAGES[@]}" # jdupes, for this benchmark only
if [ "$do_build" = 1 ]; then bench_build vidivedo-output-bench; fi
gentree=$build/vidivedo-gentree
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan

results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-verify-bench.XXXXXX")
export XDG_CONFIG_HOME=$results/config XDG_CACHE_HOME=$results/cache # never the user's own
trap 'rm -rf "$results"' EXIT

tree=$base/contents-$files-s$seed
bench_tree "$tree" --seed "$seed" --files "$files" --ext-share 1 --contents --differ-share 0.3 \
  --max-size 262144

# The files of the groups, as the scan lists them: what --verify reads.
"$scan" "$tree" 2>/dev/null | awk -F'\t' 'NR > 1 { printf "%s%s%c", $8, $6, 0 }' >"$results/grouped"
count=$(tr -cd '\0' <"$results/grouped" | wc -c)
bytes=$(xargs -0 stat -c %s <"$results/grouped" | awk '{ s += $1 } END { print s + 0 }')
echo "== $count grouped files, $((bytes / 1048576)) MB; $(nproc) cores"

run_cmd() { # run_cmd NAME OUTFILE
  case "$1" in
    scan) "$measure" -n -N -o "$2" "$scan" "$tree" ;;
    verify) "$measure" -n -N -o "$2" "$scan" --no-cache --verify "$tree" ;;
    verify1) "$measure" -n -N -o "$2" "$scan" --no-cache --verify --jobs 1 "$tree" ;;
    cat) "$measure" -n -o "$2" sh -c 'xargs -0 cat <"$1"' sh "$results/grouped" ;;
    jdupes) "$measure" -n -N -o "$2" jdupes -r -q "$tree" ;;
  esac
}
commands="scan verify verify1 cat jdupes"
echo "== Warming the cache"
find "$tree" -type f -printf '%s\n' >/dev/null
for c in $commands; do run_cmd "$c" /dev/null 2>/dev/null || true; done
"$scan" --no-cache --verify "$tree" 2>&1 >/dev/null | tail -n 1
echo "== Timing, 5 runs each"
for r in 1 2 3 4 5; do
  for c in $commands; do run_cmd "$c" "$results/$c.runs" || echo "verify.sh: $c ended with an error (run $r)" >&2; done
done

declare -A t
echo
printf '%-34s %10s\n' what "median s"
for c in $commands; do
  t[$c]=$(median "$results/$c.runs")
done
printf '%-34s %10.3f\n' "scan, name and size only" "${t[scan]}" "scan --verify" "${t[verify]}" \
  "scan --verify --jobs 1" "${t[verify1]}" "cat of the grouped files" "${t[cat]}" "jdupes -r" "${t[jdupes]}"
step=$(calc "${t[verify]} - ${t[scan]}")
echo
echo "the --verify step alone: $step s = $(calc "$step / ${t[cat]}") x cat; the whole run: $(calc "${t[jdupes]} / ${t[verify]}") x faster than jdupes"
echo "the --verify step at --jobs 1: $(calc "${t[verify1]} - ${t[scan]}") s"
echo
echo "== Writing a million rows: TSV against JSON Lines"
"$build/vidivedo-output-bench"
