#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Vidivedo twice (plain, and with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both,
# then builds the Debian package from the plain build and checks it, and last builds the core, the headless scanner
# and their tests with ThreadSanitizer and runs those, so that a data race between the walk and the threads that read
# ahead of it fails.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
vidivedo_install_packages "${VIDIVEDO_PACKAGING_PACKAGES[@]}" "${VIDIVEDO_TEST_PACKAGES[@]}"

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
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDIVEDO_WERROR=ON -DVIDIVEDO_TESTS=ON >/dev/null
  else
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIDIVEDO_SANITIZE=ON -DVIDIVEDO_WERROR=ON -DVIDIVEDO_TESTS=ON >/dev/null
  fi
  cmake --build "$variant" -j "$jobs"
  echo "== Tests in $variant"
  ctest --test-dir "$variant" --output-on-failure -j "$jobs" --timeout 600
done

echo "== Package"
rm -f build/vidivedo_*.deb
cmake --build build --target package >/dev/null
scripts/check-package.sh build

# The core's tests are where the threads that read ahead of the walk run; the window's and the headless
# scanner's tests drive the same code through a display or a terminal, too slowly under this sanitizer.
# A test that drops its rights forks a child, which starts threads of its own.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp
tsan_tests="tst_core tst_scanner tst_readahead tst_verify tst_attacks"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIDIVEDO_TSAN=ON -DVIDIVEDO_WERROR=ON -DVIDIVEDO_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build build-tsan -j "$jobs" --target $tsan_tests
echo "== Tests in build-tsan"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -R "^($(echo $tsan_tests | tr ' ' '|'))\$"
