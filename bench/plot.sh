#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures and draws the two plots of bench/README.md, from the timings this script takes itself:
#   scaling.png  wall time against the number of files (generated trees of 8 folders a folder, warm
#                cache): find(1), the headless scanner at its default threads, and a scan in the window
#   threads.png  wall time against --jobs on a file system that waits on every call (vidivedo-slowfs),
#                one line for each delay, and the default's time beside them
# The figures also go to scaling.csv and threads.csv beside the pictures.
#
#   bench/plot.sh [--sizes "N1 N2 ..."] [--delays "D1 D2 ..."] [--jobs "J1 J2 ..."] [--slow-files N]
#                 [--reps R] [--out DIR] [--build DIR] [--base DIR] [--no-build]
#
#   --sizes      files in the scaling trees (default "100000 300000 1000000 3000000 5000000")
#   --delays     per-call delays in microseconds for the threads plot (default "100 300 1000")
#   --jobs       thread counts for the threads plot (default "1 2 4 8 16 32")
#   --slow-files files in the slow tree (default 5000, in 1,111 folders)
#   --reps       timed runs of each command at each point (default 3); medians are drawn
#   --out        where the pictures and the figures go (default bench/figures in the work tree)
#   --build      build folder (default build-bench in the work tree)
#   --base       where the trees go (default /tmp/vidivedo-bench; kept between runs)
#   --no-build   use the programs already in the build folder
#
# Installs gnuplot (Debian's gnuplot-nox) when it is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
out=$root/bench/figures
sizes="100000 300000 1000000 3000000 5000000"
delays="100 300 1000"
jobs="1 2 4 8 16 32"
slow_files=5000
reps=3
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift ;;
    --delays) delays=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --slow-files) slow_files=$2; shift ;;
    --reps) reps=$2; shift ;;
    --out) out=$2; shift ;;
    *) bench_option plot.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done
bench_settle_folders plot.sh
mkdir -p "$out"
out=$(cd "$out" && pwd)

. "$root/scripts/deps.sh"
vidivedo_install_packages "${VIDIVEDO_BENCH_PACKAGES[@]}" "${VIDIVEDO_PLOT_PACKAGES[@]}"
if [ "$do_build" = 1 ]; then bench_build vidivedo-gui-bench vidivedo-slowfs; fi
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan
gui=$build/vidivedo-gui-bench
results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-plot.XXXXXX")
export XDG_CONFIG_HOME=$results/config XDG_CACHE_HOME=$results/cache # never the user's own
mnt=$base/plot-slowfs-mnt
cleanup() {
  fusermount3 -u "$mnt" 2>/dev/null || true
  rm -rf "$results"
}
trap cleanup EXIT

# Time against files: each tree warmed once, then the commands in turns.
echo "files,find_s,scanner_s,window_s" >"$out/scaling.csv"
for n in $sizes; do
  tree=$base/plot-$n-s1
  want="gentree $(gentree_hash) --seed 1 --files $n"
  if [ ! -d "$tree" ] || [ "$(cat "$tree.stamp" 2>/dev/null)" != "$want" ]; then
    echo "== Making a tree of $n files in $tree"
    rm -rf "$tree"
    "$build/vidivedo-gentree" --seed 1 --files "$n" "$tree" >/dev/null
    echo "$want" >"$tree.stamp"
  fi
  echo "== $n files: $reps runs of each"
  find "$tree" -type f -printf '%f\t%s\t%T@\n' >/dev/null
  "$scan" "$tree" >/dev/null 2>&1
  "$gui" "$tree" >/dev/null 2>&1 || true
  for _ in $(seq "$reps"); do
    "$measure" -n -o "$results/find-$n" find "$tree" -type f -printf '%f\t%s\t%T@\n'
    "$measure" -n -N -o "$results/scan-$n" "$scan" "$tree"
    "$measure" -n -N -o "$results/gui-$n" "$gui" "$tree"
  done
  echo "$n,$(median "$results/find-$n"),$(median "$results/scan-$n"),$(median "$results/gui-$n")" >>"$out/scaling.csv"
done

# Time against threads at several delays a call.
echo "delay_us,jobs,scanner_s" >"$out/threads.csv"
echo "delay_us,default_s,find_s" >"$out/threads-default.csv"
backing=$base/plot-slowfs-$slow_files
if [ ! -d "$backing/tree" ]; then
  rm -rf "$backing"
  "$build/vidivedo-gentree" --files "$slow_files" --fanout 10 --depth 3 "$backing/tree" >/dev/null
fi
mkdir -p "$mnt"
for d in $delays; do
  if ! "$build/vidivedo-slowfs" "$backing" "$mnt" "$d" 2>"$results/mount.err"; then
    echo "plot.sh: no FUSE file system here ($(head -n 1 "$results/mount.err")): the threads plot is left out" >&2
    rm -f "$out/threads.csv" "$out/threads-default.csv"
    break
  fi
  for _ in $(seq 50); do [ -d "$mnt/tree" ] && break; sleep 0.1; done
  echo "== $d us a call: $reps runs at each of --jobs $jobs"
  "$measure" -n -o "$results/slowfind-$d" find "$mnt/tree" -type f -printf '%f\t%s\t%T@\n'
  for _ in $(seq "$reps"); do
    for j in $jobs; do "$measure" -n -N -o "$results/slow-$d-$j" "$scan" --jobs "$j" "$mnt/tree"; done
    "$measure" -n -N -o "$results/slow-$d-default" "$scan" "$mnt/tree"
  done
  for j in $jobs; do echo "$d,$j,$(median "$results/slow-$d-$j")" >>"$out/threads.csv"; done
  echo "$d,$(median "$results/slow-$d-default"),$(median "$results/slowfind-$d")" >>"$out/threads-default.csv"
  fusermount3 -u "$mnt"
done

echo "== Drawing into $out"
gnuplot <<EOF
set terminal pngcairo size 900,560 font "DejaVu Sans,11"
set datafile separator ","
set key top left
set grid
set output "$out/scaling.png"
set title "A scan against the number of files (warm cache, $(nproc) cores)"
set xlabel "files"
set ylabel "wall time, s"
set format x "%.0s%c"
plot "$out/scaling.csv" using 1:2 skip 1 with linespoints lw 2 title "find", \
     "" using 1:3 skip 1 with linespoints lw 2 title "vidivedo-scan", \
     "" using 1:4 skip 1 with linespoints lw 2 title "the window"
EOF
if [ -f "$out/threads.csv" ]; then
  plots=""
  for d in $delays; do
    plots="$plots \"< awk -F, '\\\$1 == $d' $out/threads.csv\" using 2:3 with linespoints lw 2 title \"$d us a call\","
  done
  gnuplot <<EOF
set terminal pngcairo size 900,560 font "DejaVu Sans,11"
set datafile separator ","
set key top right
set grid
set logscale x 2
set logscale y
set output "$out/threads.png"
set title "A scan of $slow_files files against --jobs, each call delayed"
set xlabel "--jobs"
set ylabel "wall time, s"
plot ${plots%,}
EOF
fi
echo "== scaling.csv"
cat "$out/scaling.csv"
if [ -f "$out/threads.csv" ]; then
  echo "== threads.csv"
  cat "$out/threads.csv"
  echo "== threads-default.csv"
  cat "$out/threads-default.csv"
fi
