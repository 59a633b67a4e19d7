#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the icon pictures again (resources/icons/hicolor/*/apps/vidivedo.png, resources/vidivedo.ico).
# They are kept in git so that installing needs no run of this; run it after changing gui/Artwork.cpp.
# The scalable icon (resources/icons/hicolor/scalable/apps/vidivedo.svg) is the same drawing written by
# hand: change it too.
# BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target vidivedo-art
QT_QPA_PLATFORM=offscreen "$build/vidivedo-art" resources
echo "Pictures written to resources/"
