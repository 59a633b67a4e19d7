#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layers as the libraries of a build hold them: no library refers to a symbol that a library of a
# layer above it, or beside it, defines. Each library's undefined symbols are looked up among the
# symbols the others define (nm); one found in a library it may not use fails the check, named.
#
#   scripts/check-layers.sh BUILD-FOLDER
set -euo pipefail
build=${1:?usage: check-layers.sh BUILD-FOLDER}

# Each library, and the libraries it may use.
declare -A lib=(
  [platform]=src/platform/libvidivedo_platform.a
  [core]=src/core/libvidivedo_core.a
  [compare]=src/compare/libvidivedo_compare.a
  [output]=src/cli/libvidivedo_output.a
  [gui]=src/gui/libvidivedo_gui.a
)
declare -A uses=(
  [platform]=""
  [core]="platform"
  [compare]="core platform"
  [output]="core platform"
  [gui]="core platform"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for l in "${!lib[@]}"; do
  a=$build/${lib[$l]}
  [ -f "$a" ] || { echo "check-layers.sh: $a is missing" >&2; exit 2; }
  # Strong definitions only: an inline function or a template is defined, weakly, wherever it is used.
  nm -g --defined-only --format=posix "$a" 2>/dev/null | awk '$2 ~ /^[TDBR]$/ { print $1 }' | sort -u >"$work/$l.defined"
  nm -g --undefined-only --format=posix "$a" 2>/dev/null | awk '{ print $1 }' | sort -u >"$work/$l.undefined"
done

failed=0
for l in "${!lib[@]}"; do
  for other in "${!lib[@]}"; do
    [ "$other" = "$l" ] && continue
    case " ${uses[$l]} " in *" $other "*) continue ;; esac
    comm -12 "$work/$l.undefined" "$work/$other.defined" >"$work/wrong"
    if [ -s "$work/wrong" ]; then
      echo "check-layers.sh: the $l library refers to what the $other library defines:" >&2
      c++filt <"$work/wrong" | sed 's/^/  /' >&2
      failed=1
    fi
  done
done
[ "$failed" = 0 ] && echo "Layers: no library refers to a symbol of one above or beside it."
exit "$failed"
