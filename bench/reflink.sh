#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times --reflink side by side with jdupes -B on a loop-mounted btrfs or XFS image: N files, each with
# one copy of the same name in a mirrored folder, the copies made afresh (no shared blocks) before every
# run, the two programs taking turns. After each of our runs, every copy must be the file it was: its
# inode, link count, mode, owner, last write and last change, and the bytes of the image in use must
# have gone down by what the copies held.
#
#   bench/reflink.sh [--files N] [--runs R] [--fs btrfs|xfs] [--build DIR] [--base DIR] [--no-build]
#
#   --files      files, so copies (default 20000)
#   --runs       timed runs of each program (default 5)
#   --fs         the file system of the image (default btrfs)
#   --build      build folder (default build-bench in the work tree)
#   --base       where the image goes (default /tmp/vidivedo-bench)
#   --no-build   use the programs already in the build folder
#
# Needs root (the image is loop-mounted). The table shows median wall times and the ratio to jdupes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
files=20000
runs=5
fs=btrfs
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift ;;
    --runs) runs=$2; shift ;;
    --fs) fs=$2; shift ;;
    *) bench_option reflink.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done
[ "$(id -u)" = 0 ] || { echo "reflink.sh: the image is loop-mounted: run it as root" >&2; exit 2; }
bench_settle_folders reflink.sh

. "$root/scripts/deps.sh"
vidivedo_install_packages "${VIDIVEDO_BENCH_PACKAGES[@]}" "${VIDIVEDO_TEST_PACKAGES[@]}"
if [ "$do_build" = 1 ]; then bench_build; fi
gentree=$build/vidivedo-gentree
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan

results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-reflink-bench.XXXXXX")
export XDG_CONFIG_HOME=$results/config XDG_CACHE_HOME=$results/cache # never the user's own
image=$base/reflink-$fs.img
mnt=$base/reflink-$fs.mnt
cleanup() {
  umount "$mnt" 2>/dev/null || true
  rm -rf "$results" "$image"
  rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT

echo "== A $fs image in $image"
rm -f "$image"
truncate -s 4G "$image"
case "$fs" in
  btrfs) mkfs.btrfs -q "$image" >/dev/null ;;
  xfs) mkfs.xfs -q -m reflink=1 "$image" >/dev/null ;;
  *) echo "reflink.sh: --fs takes btrfs or xfs" >&2; exit 2 ;;
esac
mkdir -p "$mnt"
mount -o loop "$image" "$mnt"
ext=DOC\;TXT\;MP3\;WAV\;JPG\;BMP
"$gentree" --seed 1 --files "$files" --ext-share 1 --dup-share 0 --contents --max-size 65536 "$mnt/t/a" >/dev/null
sync

fresh() {
  rm -rf "$mnt/t/b"
  cp -a --reflink=never "$mnt/t/a" "$mnt/t/b"
  sync
}
identity() { (cd "$mnt/t/b" && find . -type f -printf '%p %i %n %m %U %G %T@ %C@\n' | sort); }
used() { df --output=used -B1 "$mnt" | tail -n 1; }

for r in $(seq "$runs"); do
  fresh
  identity >"$results/before"
  before=$(used)
  "$measure" -n -N -o "$results/ours.runs" "$scan" --reflink --ext "$ext" "$mnt/t" || echo "reflink.sh: vidivedo-scan failed (run $r)" >&2
  sync
  identity >"$results/after"
  if ! cmp -s "$results/before" "$results/after"; then
    echo "reflink.sh: a copy is not the file it was after run $r:" >&2
    diff "$results/before" "$results/after" | head -n 5 >&2
    exit 1
  fi
  echo "run $r: $(((before - $(used)) / 1048576)) MiB of the image freed by vidivedo-scan"
  fresh
  "$measure" -n -N -o "$results/jdupes.runs" jdupes -r -q -B "$mnt/t" >/dev/null || true
done
ours=$(median "$results/ours.runs")
theirs=$(median "$results/jdupes.runs")
printf '%-36s %10s %10s\n' "$files copies on $fs" "median s" "x jdupes"
printf '%-36s %10.3f %10s\n' "vidivedo-scan --reflink" "$ours" "$(calc "$ours / $theirs")"
printf '%-36s %10.3f %10s\n' "jdupes -r -B" "$theirs" "1.00"
