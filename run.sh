#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Vidivedo and starts it.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
vidivedo_install_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
exec build/vidivedo
