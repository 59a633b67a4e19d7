#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the headless scanner's --match content with its hash cache, side by side: a first run that
# fills an empty cache, a second on the unchanged tree, a run with --no-cache, and jdupes, warm and
# cold; the cache's size an entry; that the three runs of the scanner print the same; and, on a tree
# of small files of shared sizes, the bytes the scanner and jdupes read, traced.
#
#   bench/cache.sh [--files N] [--max-size BYTES] [--small N] [--build DIR] [--base DIR] [--seed S]
#                  [--runs R] [--no-build]
#
#   --files      files in the large tree (default 100000)
#   --max-size   its largest file (default 327680: about 7 GB at 100,000 files); 10% copies of which
#                half renamed and 30% differing in one byte, half the other files of an earlier
#                one's size
#   --small      files in the small tree (default 60000): none over 64 KiB, nine in ten of an
#                earlier one's size
#   --build      build folder (default build-bench in the work tree)
#   --base       where generated trees and the cache go (default /tmp/vidivedo-bench); kept between
#                runs; must be ext4 or btrfs, where the scanner keeps hashes
#   --seed       generator seed (default 1)
#   --runs       timed runs of each command (default 5)
#   --no-build   use the programs already in the build folder
#
# Every command runs once to warm the cache, then R times, taking turns; cold runs (as root only)
# drop the page cache before each. The cache is $base/cache-bench.sqlite, never the user's own.
# jdupes and strace are Debian's packages, installed here when missing, for this script only.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
files=100000
max_size=327680
small=60000
seed=1
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift ;;
    --max-size) max_size=$2; shift ;;
    --small) small=$2; shift ;;
    --seed) seed=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) bench_option cache.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done
bench_settle_folders cache.sh
fs=$(stat -f -c %T "$base")
case "$fs" in
  ext2/ext3|btrfs) ;; # stat names ext4 so
  *) echo "cache.sh: $base is on $fs, where the scanner keeps no hashes; give --base on ext4 or btrfs" >&2; exit 2 ;;
esac

. "$root/scripts/deps.sh"
vidivedo_install_packages "${VIDIVEDO_BENCH_PACKAGES[@]}"
if [ "$do_build" = 1 ]; then bench_build; fi
gentree=$build/vidivedo-gentree
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan

results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-cache-bench.XXXXXX")
export XDG_CONFIG_HOME=$results/config
trap 'rm -rf "$results"' EXIT
db=$base/cache-bench.sqlite
forget() { rm -f "$db" "$db-wal" "$db-shm" "$db-journal"; }

large=$base/cache-large-$files-s$seed
bench_tree "$large" --seed "$seed" --contents --files "$files" --dup-share 0.1 --renamed-share 0.5 \
  --differ-share 0.3 --size-share 0.5 --max-size "$max_size"
tiny=$base/cache-small-$small-s$seed
made=$bench_tree_made
bench_tree "$tiny" --seed "$seed" --contents --files "$small" --dup-share 0.1 --differ-share 0.3 \
  --size-share 0.9 --max-size 65536
# The cache trusts only files whose last change is more than a second older than their hashing.
[ "$made$bench_tree_made" = 00 ] || sleep 3
echo "== $(du -sh "$large" | cut -f1) on disk in $large ($fs)"

cold=0
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
  cold=1
else
  echo "cache.sh: dropping the page cache needs root; the cold runs are skipped" >&2
fi
drop_cache() { sync && echo 3 >/proc/sys/vm/drop_caches; }
warm_tree() { find "$1" -type f -print0 | xargs -0 -n 256 -P "$(nproc)" cat >/dev/null; }

# run_cmd NAME OUTFILE: the scanner's stdout kept as NAME.out, its cache line appended to NAME.lines.
run_cmd() {
  local scan_args=()
  case "$1" in
    first|second|small1|smallN) scan_args=(--cache "$db") ;;
    nocache) scan_args=(--no-cache) ;;
  esac
  case "$1" in
    first|second|nocache)
      "$measure" -o "$2" "$scan" --match content --all "${scan_args[@]}" "$large" >"$results/$1.out" 2>"$results/$1.err"
      grep '^Hash cache' "$results/$1.err" >>"$results/$1.lines" || true ;;
    jdupes) "$measure" -N -o "$2" jdupes -r -q "$large" >"$results/jdupes.out" ;;
    small1) "$measure" -n -N -o "$2" "$scan" --match content --all --jobs 1 "${scan_args[@]}" "$tiny" ;;
    smallN) "$measure" -n -N -o "$2" "$scan" --match content --all "${scan_args[@]}" "$tiny" ;;
    sjdupes) "$measure" -n -N -o "$2" jdupes -r -q "$tiny" ;;
  esac
}
# Each run's stdout set against the first run's: the cache must change nothing printed.
differ=0
check_out() {
  if [ ! -f "$results/ref.out" ]; then cp "$results/$1.out" "$results/ref.out"
  elif ! cmp -s "$results/ref.out" "$results/$1.out"; then
    differ=$((differ + 1)); cp "$results/$1.out" "$results/differs-$1-$differ.out"
  fi
}
db_size() { # bytes of the database and its log, apparent and allocated
  local f a=0 b=0
  for f in "$db" "$db-wal"; do
    [ -f "$f" ] || continue
    a=$((a + $(stat -c %s "$f"))); b=$((b + $(stat -c '%b * %B' "$f")))
  done
  echo "$a $b"
}
timed() { # timed TEMP NAME: one timed run, the cache emptied before a first run
  case "$2" in first|small1|smallN) forget ;; esac
  [ "$1" = cold ] && drop_cache
  run_cmd "$2" "$results/$2-$1.runs" || echo "cache.sh: $2 ended with an error ($1)" >&2
  case "$2" in first|second|nocache) check_out "$2" ;; esac
  if [ "$2" = first ]; then db_size >"$results/dbsize"; tail -n 1 "$results/first.lines" >"$results/first.line"; fi
}

commands="first second nocache jdupes"
echo "== Warming the cache ($(nproc) cores)"
warm_tree "$large"
for c in $commands; do [ "$c" = first ] && forget; run_cmd "$c" /dev/null || true; done
rm -f "$results"/*.lines
echo "== Timing, $runs runs each, warm$([ "$cold" = 1 ] && echo " and cold")"
for r in $(seq 1 "$runs"); do
  warm_tree "$large"
  for c in $commands; do timed warm "$c"; done
  if [ "$cold" = 1 ]; then for c in $commands; do timed cold "$c"; done; fi
done

# The sets each tool found, one line per set, its paths sorted and joined by tabs.
canonical() { # canonical FORMAT FILE
  case "$1" in
    ours) awk -F'\t' 'NR > 1 && NF == 8 { if ($2 != "*") n++; print n "\t" $8 $6 }' "$2" ;;
    jdupes) awk 'BEGIN { n = 1 } /^$/ { n++; next } { print n "\t" $0 }' "$2" ;;
  esac | sort -t "$(printf '\t')" -k1,1n -k2 |
    awk -F'\t' '$1 != last { if (line != "") print line; line = $2; last = $1; n = 0; next } { line = line "\t" $2 }
               END { if (line != "") print line }' | awk -F'\t' 'NF > 1' | sort
}
canonical ours "$results/ref.out" >"$results/ours.sets"
canonical jdupes "$results/jdupes.out" >"$results/jdupes.sets"

echo "== Reads traced; the small tree, $runs timed runs each, warm"
# Every read through a descriptor on a file of the tree, one trace file a thread so that no call is
# split in two; the programs' libraries and the time zone do not count.
read_bytes() { # read_bytes TRACE-PREFIX TREE
  awk -v tree="$2/" 'match($0, /^p?read(64)?\([0-9]+</) {
      p = substr($0, RSTART + RLENGTH); if (index(p, tree) != 1 || !match($0, /= [0-9]+$/)) next
      bytes += substr($0, RSTART + 2); if (substr($0, RSTART + 2) > 0) calls++
    } END { printf "%.0f %d\n", bytes, calls }' "$1".*
}
forget
strace -ff -qq -y -s 0 -e trace=read,pread64 -o "$results/st-scan" "$scan" --match content --all --cache "$db" \
  "$tiny" >"$results/small.out" 2>"$results/small.err"
strace -ff -qq -y -s 0 -e trace=read,pread64 -o "$results/st-jdupes" jdupes -r -q "$tiny" >"$results/sjdupes.out"
read -r scan_bytes scan_calls < <(read_bytes "$results/st-scan" "$tiny")
read -r jd_bytes jd_calls < <(read_bytes "$results/st-jdupes" "$tiny")
# A second run on the large tree, traced: what the cache knows is not read again.
forget
"$scan" --match content --all --cache "$db" "$large" >/dev/null 2>&1
strace -ff -qq -y -s 0 -e trace=read,pread64 -o "$results/st-second" "$scan" --match content --all --cache "$db" \
  "$large" >/dev/null 2>"$results/second-traced.err"
read -r second_bytes second_calls < <(read_bytes "$results/st-second" "$large")
tiny_bytes=$(find "$tiny" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
shared_bytes=$(find "$tiny" -type f -printf '%s\n' | sort -n | uniq -c | awk '$1 > 1 { s += $1 * $2 } END { printf "%.0f", s }')
warm_tree "$tiny"
small_cmds="small1 smallN sjdupes"
for c in $small_cmds; do forget; run_cmd "$c" /dev/null || true; done
for r in $(seq 1 "$runs"); do
  for c in $small_cmds; do timed warm "$c"; done
done
forget

declare -A t
for c in $commands $small_cmds; do
  for temp in warm cold; do
    t[$c-$temp]=nan
    [ -f "$results/$c-$temp.runs" ] && t[$c-$temp]=$(median "$results/$c-$temp.runs")
  done
done
count=$(find "$large" -type f | wc -l)
echo
printf '%-48s %10s %10s\n' "$count files, $(du -sh "$large" | cut -f1)" "warm s" "cold s"
row() { printf '%-48s %10.3f %10s\n' "$1" "${t[$2-warm]}" "$([ "$cold" = 1 ] && printf %.3f "${t[$2-cold]}" || echo -)"; }
row "(a) first run, the cache emptied before" first
row "(b) second run, the tree unchanged" second
row "(c) --no-cache" nocache
row "(d) jdupes -r -q" jdupes
echo
target() { # target LABEL VALUE LIMIT
  printf '%-38s %6s  (target <= %s: %s)\n' "$1" "$2" "$3" "$(awk "BEGIN { print ($2 <= $3) ? \"met\" : \"NOT met\" }")"
}
# Three decimals, so that a ratio just over its target is not rounded onto it.
ratio() { [ "${t[$1]}" = nan ] || [ "${t[$2]}" = nan ] && echo nan || awk "BEGIN { printf \"%.3f\", ${t[$1]} / ${t[$2]} }"; }
if [ "$cold" = 1 ]; then
  target "second / first, cold" "$(ratio second-cold first-cold)" 0.15
fi
target "second / first, warm" "$(ratio second-warm first-warm)" 0.5
target "second / jdupes, warm" "$(ratio second-warm jdupes-warm)" 0.1
[ "$cold" = 1 ] && target "second / jdupes, cold" "$(ratio second-cold jdupes-cold)" 0.1
target "first / --no-cache, warm" "$(ratio first-warm nocache-warm)" 1.1
[ "$cold" = 1 ] && target "first / --no-cache, cold" "$(ratio first-cold nocache-cold)" 1.1
echo
read -r db_bytes db_blocks <"$results/dbsize"
entries=$(sed -n 's/.*, \([0-9]*\) read\..*/\1/p' "$results/first.line")
echo "cache after a first run: $db_bytes bytes ($db_blocks allocated) for $entries files read:" \
  "$(calc "$db_bytes / $entries") bytes an entry ($(calc "$db_blocks / $entries") allocated)"
for c in first second nocache; do
  [ -s "$results/$c.lines" ] && echo "$c: $(sort "$results/$c.lines" | uniq -c | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); print "\"" $0 "\" x" n }' | paste -sd ';' -)"
done
echo "a second run, traced: $second_bytes bytes of the tree's files read, in $second_calls reads;" \
  "$(tail -n 1 "$results/second-traced.err")"
echo "stdout of (a), (b), (c): $([ "$differ" = 0 ] && echo "the same in every run" || echo "DIFFERENT in $differ runs")"
echo "sets against jdupes: $(cmp -s "$results/ours.sets" "$results/jdupes.sets" && echo "the same" || echo DIFFERENT)" \
  "($(wc -l <"$results/ours.sets") sets; jdupes leaves out empty files)"
if [ "$differ" != 0 ]; then
  mkdir -p "$base/cache-differs" && cp "$results"/ref.out "$results"/differs-* "$base/cache-differs/"
  echo "the outputs that differ are kept in $base/cache-differs"
fi
echo
echo "$(find "$tiny" -type f | wc -l) small files, $(calc "$tiny_bytes / 1048576") MiB, of which $(calc "$shared_bytes / 1048576") MiB of a shared size"
printf '%-48s %14s %10s\n' what "bytes read" "warm s"
printf '%-48s %14s %10.3f\n' "vidivedo-scan --match content --all, a first run" "$scan_bytes" "${t[smallN-warm]}" \
  "the same at --jobs 1" - "${t[small1-warm]}" "jdupes -r -q" "$jd_bytes" "${t[sjdupes-warm]}"
echo "bytes read: $(calc "$scan_bytes / $jd_bytes") x jdupes ($scan_calls reads against $jd_calls);" \
  "--jobs 1: $(calc "${t[small1-warm]} / ${t[sjdupes-warm]}") x jdupes; the small tree's sets against jdupes:" \
  "$(cmp -s <(canonical ours "$results/small.out") <(canonical jdupes "$results/sjdupes.out") && echo "the same" || echo DIFFERENT)"
echo "traced run: $(tail -n 1 "$results/small.err")"
