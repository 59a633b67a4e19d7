#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the window alone, in build/ as configured for test.sh too (the release preset), and starts it.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
vidivedo_install_packages
cmake --preset release >/dev/null
cmake --build --preset run
exec build/vidivedo
