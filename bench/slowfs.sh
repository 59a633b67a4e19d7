#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times find(1) and the headless scanner on a file system that waits on every call (a libfuse3
# passthrough, vidivedo-slowfs, adding a delay to each lookup, attribute read, folder open and read and
# file open), as a network share or a slow disk does: the default's threads against --jobs 8 and
# --jobs 32. Skipped, with the reason, where FUSE cannot mount.
#
#   bench/slowfs.sh [--delay-us D] [--files N] [--reps R] [--build DIR] [--base DIR] [--no-build]
#
#   --delay-us   the delay of each call (default 1000, a millisecond)
#   --files      files in the generated tree (default 25000, in 1,111 folders)
#   --reps       timed runs of each scanner command (default 3; find runs once, it takes long)
#   --build      build folder (default build-bench in the work tree)
#   --base       where the tree and the mount point go (default /tmp/vidivedo-bench)
#   --no-build   use the programs already in the build folder
#
# Targets: the default at most 0.05 x find, and never slower than --jobs 8.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
delay=1000
files=25000
reps=3
while [ $# -gt 0 ]; do
  case "$1" in
    --delay-us) delay=$2; shift ;;
    --files) files=$2; shift ;;
    --reps) reps=$2; shift ;;
    *) bench_option slowfs.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done
bench_settle_folders slowfs.sh

. "$root/scripts/deps.sh"
vidivedo_install_packages "${VIDIVEDO_BENCH_PACKAGES[@]}"
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "slowfs.sh: skipped: no /dev/fuse or no fusermount3 here, so no FUSE file system can be mounted"
  exit 0
fi
if [ "$do_build" = 1 ]; then bench_build vidivedo-slowfs; fi
scan=$build/vidivedo-scan
measure=$build/vidivedo-measure

backing=$base/slowfs-$files
mnt=$base/slowfs-mnt
if [ ! -d "$backing/tree" ]; then
  echo "== Making a tree of $files files in $backing"
  rm -rf "$backing"
  "$build/vidivedo-gentree" --files "$files" --fanout 10 --depth 3 "$backing/tree"
fi
mkdir -p "$mnt"
results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-slowfs.XXXXXX")
export XDG_CONFIG_HOME=$results/config XDG_CACHE_HOME=$results/cache # never the user's own
cleanup() {
  fusermount3 -u "$mnt" 2>/dev/null || true
  rm -rf "$results"
}
trap cleanup EXIT
if ! "$build/vidivedo-slowfs" "$backing" "$mnt" "$delay" 2>"$results/mount.err"; then
  echo "slowfs.sh: skipped: the FUSE file system could not be mounted here ($(head -n 1 "$results/mount.err"))"
  exit 0
fi
for _ in $(seq 50); do [ -d "$mnt/tree" ] && break; sleep 0.1; done
tree=$mnt/tree
echo "== $(find "$backing/tree" -type f | wc -l) files, $(find "$backing/tree" -type d | wc -l) folders; $delay us a call; $(nproc) cores"

"$measure" -n -o "$results/find.runs" find "$tree" -type f -printf '%f\t%s\t%T@\n'
for _ in $(seq "$reps"); do
  "$measure" -n -N -o "$results/default.runs" "$scan" "$tree"
  "$measure" -n -N -o "$results/jobs8.runs" "$scan" --jobs 8 "$tree"
  "$measure" -n -N -o "$results/jobs32.runs" "$scan" --jobs 32 "$tree"
done
f=$(median "$results/find.runs")
printf '%-14s %10s %8s\n' command "median s" "x find"
for c in find default jobs8 jobs32; do
  t=$(median "$results/$c.runs")
  printf '%-14s %10.2f %8s\n' "$c" "$t" "$(calc "$t / $f")"
done
d=$(median "$results/default.runs")
j8=$(median "$results/jobs8.runs")
fails=0
if awk "BEGIN { exit !($d <= 0.05 * $f) }"; then echo "  PASS  default <= 0.05 x find"; else echo "  FAIL  default <= 0.05 x find"; fails=1; fi
if awk "BEGIN { exit !($d <= $j8) }"; then echo "  PASS  default no slower than --jobs 8"; else echo "  FAIL  default no slower than --jobs 8"; fails=1; fi
exit "$fails"
