#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Vidivedo twice (plain, and with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both,
# then builds the Debian package from the plain build and checks it.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
vidivedo_install_packages "${VIDIVEDO_PACKAGING_PACKAGES[@]}"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Qt wants a private runtime folder; CI machines have none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for variant in build build-sanitize; do
  if [ "$variant" = build ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDIVEDO_WERROR=ON >/dev/null
  else
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIDIVEDO_SANITIZE=ON -DVIDIVEDO_WERROR=ON >/dev/null
  fi
  cmake --build "$variant" -j "$jobs"
  echo "== Tests in $variant"
  ctest --test-dir "$variant" --output-on-failure -j "$jobs" --timeout 600
done

echo "== Package"
rm -f build/vidivedo_*.deb
cmake --build build --target package >/dev/null
scripts/check-package.sh build
