#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# find(1) split over the cores: what reading a tree with every core takes when nothing else has to be
# done with what is read. The files down to DEPTH come from one find; each folder at DEPTH is a
# subtree for another, run NPROC at a time.
#
#   bench/findsplit.sh TREE DEPTH
#   bench/findsplit.sh --depth-for TREE    the shallowest depth (1 to 4) with 4 folders a core, for DEPTH
set -euo pipefail
lanes=$(nproc)
if [ "${1:-}" = --depth-for ]; then
  for d in 1 2 3 4; do
    n=$(find "$2" -mindepth "$d" -maxdepth "$d" -type d 2>/dev/null | wc -l)
    if [ "$n" -ge $((4 * lanes)) ]; then echo "$d"; exit 0; fi
  done
  echo 4
  exit 0
fi
tree=$1 depth=$2
list=$(mktemp)
trap 'rm -f "$list"' EXIT
{
  find "$tree" -maxdepth "$depth" -type f -printf '%f\t%s\t%T@\n'
  find "$tree" -mindepth "$depth" -maxdepth "$depth" -type d -print0 >"$list"
  # About four runs a lane, so that a large subtree does not leave the other lanes idle for long.
  per=$(($(tr -cd '\0' <"$list" | wc -c) / (4 * lanes) + 1))
  xargs -0 -r -n "$per" -P "$lanes" sh -c 'exec find "$@" -mindepth 1 -type f -printf "%f\t%s\t%T@\n"' sh <"$list"
} 2>/dev/null >"${FINDSPLIT_OUT:-/dev/null}"
