#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the headless scanner's --match content side by side with jdupes and rdfind on one tree, warm
# cache, checks that the three find the same sets, and counts, by tracing the scanner's reads, the
# bytes it reads of files whose size no other file has (there should be none).
#
#   bench/content.sh [--files N] [--shape SHAPE] [--tree DIR] [--build DIR] [--base DIR] [--seed S]
#                    [--runs R] [--no-build]
#
#   --files      files in the generated tree (default 100000)
#   --shape      the generated tree: home (the default: 21 files a folder, 10% copies of which half
#                renamed and 30% differing in one byte, half the other files of an earlier one's size,
#                up to 256 KiB), small-folders (5 files a folder) or packages (many small files, 40%
#                exact copies, as in node_modules)
#   --tree       time an existing tree instead (read only, e.g. /usr); nothing is generated
#   --build      build folder (default build-bench in the work tree)
#   --base       where generated trees go (default /tmp/vidivedo-bench); kept between runs
#   --seed       generator seed (default 1)
#   --runs       timed runs of each command (default 5)
#   --no-build   use the programs already in the build folder
#
# Every command runs once to warm the cache, then R times, taking turns; the table shows median
# wall times and peak memory. jdupes, rdfind and strace are Debian's packages, installed here when
# missing, for this script only.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
files=100000
shape=home
tree=
seed=1
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift ;;
    --shape) shape=$2; shift ;;
    --tree) tree=$2; shift ;;
    --seed) seed=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) bench_option content.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done
bench_settle_folders content.sh

. "$root/scripts/deps.sh"
vidivedo_install_packages "${VIDIVEDO_BENCH_PACKAGES[@]}"
if [ "$do_build" = 1 ]; then bench_build; fi
gentree=$build/vidivedo-gentree
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan

results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-content-bench.XXXXXX")
export XDG_CONFIG_HOME=$results/config XDG_CACHE_HOME=$results/cache # never the user's own
trap 'rm -rf "$results"' EXIT

if [ -n "$tree" ]; then
  tree=$(cd "$tree" && pwd)
  echo "== The tree $tree, as it is"
else
  case "$shape" in
    home) shape_args=(--dup-share 0.1 --renamed-share 0.5 --differ-share 0.3 --size-share 0.5 --max-size 262144) ;;
    small-folders) shape_args=(--files-per-folder 5 --depth 6 --fanout 5 --dup-share 0.1 --renamed-share 0.5
                               --differ-share 0.3 --size-share 0.5 --max-size 262144) ;;
    packages) shape_args=(--fanout 10 --depth 4 --dup-share 0.4 --differ-share 0.05 --size-share 0.3
                          --max-size 16384) ;;
    *) echo "content.sh: unknown shape $shape" >&2; exit 2 ;;
  esac
  [ "$shape" = small-folders ] || shape_args+=(--files "$files")
  tree=$base/content-$shape-$files-s$seed
  bench_tree "$tree" --seed "$seed" --contents "${shape_args[@]}"
fi

run_cmd() { # run_cmd NAME OUTFILE
  case "$1" in
    content) "$measure" -N -o "$2" "$scan" --no-cache --match content --all "$tree" >"$results/content.out" ;;
    content1) "$measure" -n -N -o "$2" "$scan" --no-cache --match content --all --jobs 1 "$tree" ;;
    walk) "$measure" -n -N -o "$2" "$scan" --ext '' "$tree" ;; # the walk alone: no file recorded
    jdupes) "$measure" -N -o "$2" jdupes -r -q "$tree" >"$results/jdupes.out" ;;
    rdfind) (cd "$results" && "$measure" -n -N -o "$2" rdfind -dryrun true -outputname "$results/rdfind.out" "$tree") ;;
  esac
}
commands="content content1 walk jdupes rdfind"
echo "== Warming the cache ($(nproc) cores)"
find "$tree" -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true
for c in $commands; do run_cmd "$c" /dev/null 2>/dev/null || true; done
echo "== Timing, $runs runs each"
for r in $(seq 1 "$runs"); do
  for c in $commands; do run_cmd "$c" "$results/$c.runs" || echo "content.sh: $c ended with an error (run $r)" >&2; done
done

# The sets each tool found, one line per set, its paths sorted and joined by tabs.
canonical() { # canonical FORMAT FILE
  case "$1" in
    ours) awk -F'\t' 'NR > 1 && NF == 8 { if ($2 != "*") n++; print n "\t" $8 $6 }' "$2" ;;
    jdupes) awk 'BEGIN { n = 1 } /^$/ { n++; next } { print n "\t" $0 }' "$2" ;;
    rdfind) awk '!/^#/ { id = $2 < 0 ? -$2 : $2; p = $0; for (i = 0; i < 7; i++) sub(/^[^ ]* /, "", p); print id "\t" p }' "$2" ;;
  esac | sort -t "$(printf '\t')" -k1,1n -k2 |
    awk -F'\t' '$1 != last { if (line != "") print line; line = $2; last = $1; n = 0; next } { line = line "\t" $2 }
               END { if (line != "") print line }' | awk -F'\t' 'NF > 1' | sort
}
canonical ours "$results/content.out" >"$results/ours.sets"
canonical jdupes "$results/jdupes.out" >"$results/jdupes.sets"
canonical rdfind "$results/rdfind.out" >"$results/rdfind.sets"
same() { cmp -s "$results/ours.sets" "$results/$1.sets" && echo "the same" || echo "DIFFERENT"; }

# Every read of the scanner through a file the comparison opened (it opens each one through the
# descriptor that holds its place, /proc/self/fd/N), traced in a file for each thread, so that no
# call is split in two and each file is opened and read on one thread: its libraries and the time
# zone, which the program loads from /usr at its start, do not count. Each file's bytes read are set
# against the sizes of all files.
strace -ff -qq -y -s 0 -e trace=openat,close,read,pread64 -o "$results/strace" "$scan" --no-cache --match content --all \
  "$tree" >/dev/null 2>"$results/content.err"
find "$tree" -type f -printf '%s\t%p\n' >"$results/sizes" 2>/dev/null || true
counter=$(awk -F'\t' '
  function unescape(s,   out, i, c, o) {
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      o = substr(s, i + 1, 3)
      if (c == "\\" && o ~ /^[0-7][0-7][0-7]$/) { out = out sprintf("%c", substr(o, 1, 1) * 64 + substr(o, 2, 1) * 8 + substr(o, 3, 1)); i += 3 }
      else if (c == "\\") { out = out substr(s, i + 1, 1); i++ }
      else out = out c
    }
    return out
  }
  FNR == NR { size[$2] = $1; count[$1]++; next }
  FNR == 1 { split("", opened) }
  /^openat\(/ {
    if (!match($0, /= [0-9]+</)) next
    fd = substr($0, RSTART + 2, RLENGTH - 3)
    if (index($0, "\"/proc/self/fd/")) opened[fd] = 1; else delete opened[fd]
    next
  }
  /^close\(/ { if (match($0, /close\([0-9]+/)) delete opened[substr($0, RSTART + 6, RLENGTH - 6)]; next }
  match($0, /^p?read(64)?\([0-9]+</) {
    fd = substr($0, RSTART, RLENGTH - 1); sub(/^[a-z0-9]*\(/, "", fd)
    if (!(fd in opened) || !match($0, /<[^>]*>, /)) next
    path = unescape(substr($0, RSTART + 1, RLENGTH - 4))
    if (!(path in size) || !match($0, /= [0-9]+$/)) next
    got[path] += substr($0, RSTART + 2)
  }
  END {
    for (p in size) if (size[p] > 0 && count[size[p]] == 1) { own++; if (got[p] > 0) { ownRead++; ownBytes += got[p] } }
    for (p in got) if (got[p] > 0) { read++; bytes += got[p] }
    printf "%d files read (%.0f MB); %d files of a size of their own, %d of them read (%d bytes)", read, bytes / 1048576, own, ownRead, ownBytes
  }' "$results/sizes" "$results"/strace.*)

declare -A t m
for c in $commands; do
  t[$c]=$(median "$results/$c.runs")
  m[$c]=$(peak_mb "$results/$c.runs")
done
count=$(wc -l <"$results/sizes")
echo
printf '%-44s %10s %10s\n' what "median s" "peak MB"
printf '%-44s %10.3f %10s\n' "vidivedo-scan --match content --all" "${t[content]}" "${m[content]}" \
  "vidivedo-scan --match content --all --jobs 1" "${t[content1]}" "${m[content1]}" \
  "vidivedo-scan, the walk alone" "${t[walk]}" "${m[walk]}" \
  "jdupes -r -q" "${t[jdupes]}" "${m[jdupes]}" \
  "rdfind -dryrun true" "${t[rdfind]}" "${m[rdfind]}"
echo
echo "$count files; $(wc -l <"$results/ours.sets") sets; $(tail -n 1 "$results/content.err")"
echo "--match content: $(calc "${t[content]} / ${t[jdupes]}") x jdupes, $(calc "${t[content]} / ${t[rdfind]}") x rdfind;" \
  "at --jobs 1 $(calc "${t[content1]} / ${t[jdupes]}") x jdupes, $(calc "${t[content1]} / ${t[rdfind]}") x rdfind"
echo "memory beyond the walk alone: $(calc "(${m[content]} - ${m[walk]}) * 1048576 / $count") bytes a file"
echo "sets: jdupes $(same jdupes), rdfind $(same rdfind)"
echo "traced reads: $counter"
