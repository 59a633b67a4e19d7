#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Debian package in a build folder as a packager would: its control fields, the desktop
# entry and the AppStream metainfo validated, the manual pages rendered without a warning, and,
# unpacked into a temporary root, every file where the metainfo and the desktop entry say it is.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default: build; run after --target package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

failures=0
fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}

version=$("$build/vidivedo-scan" --version | awk '{ print $2 }')
deb=$build/vidivedo_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "check-package: no $deb; build it with: cmake --build $build --target package" >&2; exit 1; }

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vidivedo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the programs say $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
for lib in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libxxhash0 libsqlite3-0; do
  [[ ", $(field Depends)," =~ ,\ $lib[\ ,] ]] || fail "Depends lacks $lib: $(field Depends)"
done
[ "$(field Description | wc -l)" -gt 2 ] || fail "the Description has no extended text"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
usr=$root/usr

# The metainfo names the application id, the desktop entry, the icon and the programs.
metainfo=$(find "$usr/share/metainfo" -name '*.xml')
[ "$(echo "$metainfo" | wc -l)" -eq 1 ] || fail "expected one metainfo file: $metainfo"
# --strict: an info-level hint fails too.
report=$(appstreamcli validate --strict --no-net "$metainfo" 2>&1) || fail "the metainfo does not validate: $report"
tags() { grep -o "<$1[^>]*>[^<]*</$1>" "$metainfo" | sed 's/<[^>]*>//g'; }
id=$(tags id)
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "the metainfo file is not named $id.metainfo.xml"
desktop=$usr/share/applications/$(tags launchable)
[ "$(basename "$desktop")" = "$id.desktop" ] || fail "the launchable is not $id.desktop"
[ -f "$desktop" ] || fail "no desktop entry at ${desktop#"$root"}"
for binary in $(tags binary); do
  [ -x "$usr/bin/$binary" ] || fail "no program usr/bin/$binary"
  [ -f "$usr/share/man/man1/$binary.1.gz" ] || fail "no manual page for $binary"
done
[ "$(tags icon)" = "$id" ] || fail "the metainfo's icon is '$(tags icon)', not $id"
for image in $(tags image); do
  [ -f "docs/$(basename "$image")" ] || fail "the screenshot $image is not in docs/"
done
report=$(appstreamcli validate-tree --strict --no-net "$root" 2>&1) || fail "the installed tree does not validate: $report"

# The desktop entry.
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_program=$(entry Exec | awk '{ print $1 }')
[ -x "$usr/bin/$exec_program" ] || fail "Exec names '$exec_program', not a program in usr/bin"
icon=$(entry Icon)
[ "$icon" = "$id" ] || fail "Icon is '$icon', not $id"
for size in 16 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x$size/apps/$icon.png
  [[ $(file --brief "$png" 2>/dev/null) == *"PNG image data, $size x $size,"* ]] ||
    fail "no $size px icon at ${png#"$root"}"
done
svg=$usr/share/icons/hicolor/scalable/apps/$icon.svg
[ "$(file --brief --mime-type "$svg" 2>/dev/null)" = image/svg+xml ] || fail "no SVG icon at ${svg#"$root"}"
for category in $(tags category); do
  [[ ";$(entry Categories)" == *";$category;"* ]] || fail "category $category is not in the desktop entry"
done

# The programs find their libraries in the system's places only (no RPATH, no RUNPATH).
for program in "$usr"/bin/*; do
  [[ $(readelf -d "$program") != *PATH* ]] || fail "${program#"$root"} has a run path"
done

# Manual pages render without a warning; the licence and the change log are in the documentation.
for page in "$usr"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "${page#"$root"}: $warnings"
done
for doc in copyright changelog.gz; do
  [ -f "$usr/share/doc/vidivedo/$doc" ] || fail "no usr/share/doc/vidivedo/$doc"
done

# Completion: both files parse, and every option that --help names is completed and documented.
bash_completion=$usr/share/bash-completion/completions/vidivedo-scan
zsh_completion=$usr/share/zsh/vendor-completions/_vidivedo-scan
zsh -n "$zsh_completion" || fail "the zsh completion does not parse"
completed=$(bash -c '. "$1" && COMP_WORDS=(vidivedo-scan --) COMP_CWORD=1 && _vidivedo_scan && echo "${COMPREPLY[*]}"' \
  _ "$bash_completion") || fail "the bash completion does not run"
manual=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$usr/share/man/man1/vidivedo-scan.1.gz" 2>/dev/null)
options=$("$usr/bin/vidivedo-scan" --help | grep -o -- '--[a-z][a-z-]*' | sort -u) || fail "vidivedo-scan --help fails"
for option in $options; do
  [[ " $completed " == *" $option "* ]] || fail "the bash completion does not offer $option"
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$zsh_completion" || fail "the zsh completion does not offer $option"
  grep -q -- "$option\b" <<<"$manual" || fail "the manual page does not describe $option"
done

if [ "$failures" -gt 0 ]; then
  echo "check-package: $failures problem(s) in $deb" >&2
  exit 1
fi
echo "check-package: $deb is sound"
