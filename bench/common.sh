#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the benchmark scripts share; sourced, with root, build and base set and the script's name in $1.

# Makes build and base absolute. Trees are removed and made again under base: never at the top of
# the disk or inside the work tree.
bench_settle_folders() {
  case "$build" in /*) ;; *) build=$PWD/$build ;; esac
  mkdir -p "$base"
  base=$(cd "$base" && pwd)
  if [ "$base" = / ] || case "$base/" in "$root"/*) true ;; *) false ;; esac; then
    echo "$1: refusing to use $base for generated trees" >&2
    exit 2
  fi
}
