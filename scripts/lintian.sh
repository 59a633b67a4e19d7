#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs lintian on the Debian package, showing every tag down to the pedantic ones. Slow, so not part
# of test.sh. Builds the package first when the build folder has none for the current version.
# Usage: scripts/lintian.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
vidivedo_install_packages "${VIDIVEDO_PACKAGING_PACKAGES[@]}" "${VIDIVEDO_LINTIAN_PACKAGES[@]}"
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target package >/dev/null
version=$("$build/vidivedo-scan" --version | awk '{ print $2 }')
# Exit status 0 unless lintian finds an error; warnings and below are shown, not fatal.
exec lintian --display-info --pedantic --display-experimental --tag-display-limit 0 --fail-on error \
  "$build/vidivedo_${version}_$(dpkg --print-architecture).deb"
