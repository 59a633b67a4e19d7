#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the headless scanner acting on a plan (--apply ... --delete, --apply ... --link) and replacing
# copies by hard links (--link) side by side with --delete on the same tree, and jdupes deleting and
# linking the same copies.
#
#   bench/apply.sh [--files N] [--runs R] [--build DIR] [--base DIR] [--seed S] [--no-build]
#
#   --files      files in each half of the generated tree, so ticked files in a plan (default 100000)
#   --runs       timed runs of each command (default 3)
#   --build      build folder (default build-bench in the work tree)
#   --base       where the trees go (default /tmp/vidivedo-bench)
#   --seed       generator seed (default 1)
#   --no-build   use the programs already in the build folder
#
# Two trees: a generated one (N files with contents up to 1 KiB, no namesakes among them, copied
# whole beside itself, so that every file has one copy), and /usr/include copied twice (a system
# folder's shape: many folders of a few headers). Every command acts on a fresh copy of the tree,
# made (and for --apply, its plan written with --verify --format json) before the clock starts;
# the commands take turns in every run. The table shows median wall times and the ratio to --delete.
# On a disk, every removal and every link waits on the file system's journal, and on a shared machine
# the figures drift from run to run; a tmpfs base (mount -t tmpfs -o size=8G tmpfs DIR; --base DIR)
# leaves the programs' own work.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
files=100000
runs=3
seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift ;;
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
    *) bench_option apply.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done
bench_settle_folders apply.sh

. "$root/scripts/deps.sh"
vidivedo_install_packages "${VIDIVEDO_BENCH_PACKAGES[@]}" # jdupes, for this benchmark only
if [ "$do_build" = 1 ]; then bench_build; fi
gentree=$build/vidivedo-gentree
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan

results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-apply-bench.XXXXXX")
export XDG_CONFIG_HOME=$results/config XDG_CACHE_HOME=$results/cache # never the user's own
work=$base/apply-work
trap 'rm -rf "$results" "$work"' EXIT

# The pristine trees, kept between runs.
generated=$base/apply-$files-s$seed
stamp=$generated.stamp
want="gentree $(gentree_hash) --seed $seed --files $files --contents --dup-share 0"
if [ -d "$generated" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "== Generated tree of 2 x $files files: kept from an earlier run ($generated)"
else
  echo "== Making the tree of 2 x $files files in $generated"
  rm -rf "$generated" "$stamp"
  "$gentree" --seed "$seed" --files "$files" --ext-share 1 --dup-share 0 --contents --max-size 1024 "$generated/a" >/dev/null
  cp -a "$generated/a" "$generated/b"
  echo "$want" >"$stamp"
fi
system=$base/apply-usr-include
if [ ! -d "$system/b" ]; then
  echo "== Copying /usr/include twice into $system"
  rm -rf "$system"
  mkdir -p "$system"
  cp -a /usr/include "$system/a"
  cp -a /usr/include "$system/b"
fi

# run_cmd NAME TREE EXT OUTFILE: a fresh copy of TREE, then the command timed on it.
run_cmd() {
  local name=$1 tree=$2 ext=$3 out=$4
  rm -rf "$work"
  cp -a "$tree" "$work"
  sync
  case "$name" in
    apply-delete | apply-link)
      "$scan" --verify --format json --ext "$ext" "$work" >"$results/plan.json" 2>/dev/null ;;
  esac
  case "$name" in
    delete) "$measure" -n -N -o "$out" "$scan" --delete --ext "$ext" "$work" ;;
    apply-delete) "$measure" -n -N -o "$out" "$scan" --apply "$results/plan.json" --delete ;;
    link) "$measure" -n -N -o "$out" "$scan" --link --ext "$ext" "$work" ;;
    apply-link) "$measure" -n -N -o "$out" "$scan" --apply "$results/plan.json" --link ;;
    jdupes-delete) "$measure" -n -N -o "$out" jdupes -r -q -d -N "$work" ;;
    jdupes-link) "$measure" -n -N -o "$out" jdupes -r -q -L "$work" ;;
  esac
}

median() {
  sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p' "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

commands="delete apply-delete link apply-link jdupes-delete jdupes-link"
for shape in generated system; do
  if [ "$shape" = generated ]; then tree=$generated ext=DOC\;TXT\;MP3\;WAV\;JPG\;BMP; else tree=$system ext=h; fi
  ticked=$("$scan" --ext "$ext" --format paths0 "$tree" 2>/dev/null | tr -cd '\0' | wc -c)
  echo "== $shape: $ticked ticked files; $runs runs of each command, taking turns; $(nproc) cores"
  for r in $(seq "$runs"); do
    for c in $commands; do
      run_cmd "$c" "$tree" "$ext" "$results/$shape-$c.runs" || echo "apply.sh: $c ended with an error (run $r)" >&2
    done
  done
  declare -A t
  for c in $commands; do t[$c]=$(median "$results/$shape-$c.runs"); done
  printf '%-44s %10s %10s\n' "$shape tree" "median s" "x --delete"
  for c in $commands; do
    case "$c" in
      delete) label="--delete (scan, --verify, delete)" ;;
      apply-delete) label="--apply PLAN --delete" ;;
      link) label="--link (scan, --verify, link)" ;;
      apply-link) label="--apply PLAN --link" ;;
      jdupes-delete) label="jdupes -r -d -N (delete)" ;;
      jdupes-link) label="jdupes -r -L (hard links)" ;;
    esac
    printf '%-44s %10.3f %10s\n' "$label" "${t[$c]}" "$(calc "${t[$c]} / ${t[delete]}")"
  done
  echo
  unset t
done
