#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Vidivedo four ways, the configurations of CMakePresets.json, and runs the tests of each:
#   tsan     build-tsan/  the core's tests under ThreadSanitizer, so that a data race between the walk and the
#                         threads that read ahead of it fails
#   asan     build-asan/  every test under AddressSanitizer and UndefinedBehaviorSanitizer
#   release  build/       every test; then its libraries are checked to keep to their layers, and the
#                         Debian package is built from it and checked
#   clang    build-clang/ every test, built by clang: its warnings fail the build as GCC's do
# The tests of one build run in the background while the next one compiles, which keeps the cores busy that
# the tests leave idle; the builds whose tests take longest go first.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
vidivedo_install_packages "${VIDIVEDO_PACKAGING_PACKAGES[@]}" "${VIDIVEDO_TEST_PACKAGES[@]}"

jobs=$(nproc)
presets=(tsan asan release clang)
logs=$(mktemp -d)
# Qt wants a private runtime folder; CI machines have none.
runtime=
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime=$(mktemp -d)
  export XDG_RUNTIME_DIR=$runtime
fi
declare -A testers=()
finish() {
  # Tests still running when a step fails are stopped with their programs.
  local pid
  for pid in "${testers[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  wait
  rm -rf "$logs" ${runtime:+"$runtime"}
}
trap finish EXIT
trap 'exit 130' INT TERM

# The configure steps do not depend on each other.
declare -A configuring=()
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >"$logs/configure-$preset" 2>&1 &
  configuring[$preset]=$!
done
for preset in "${presets[@]}"; do
  wait "${configuring[$preset]}" || { cat "$logs/configure-$preset"; exit 1; }
done

for preset in "${presets[@]}"; do
  echo "== Building $preset"
  cmake --build --preset "$preset"
  # In a session of its own, so that finish can stop it and the test programs it started.
  setsid ctest --preset "$preset" -j "$jobs" >"$logs/tests-$preset" 2>&1 &
  testers[$preset]=$!
done

echo "== Layers"
scripts/check-layers.sh build

echo "== Package"
rm -f build/vidivedo_*.deb
cmake --build --preset package >/dev/null
scripts/check-package.sh build

failed=0
for preset in "${presets[@]}"; do
  status=0
  wait "${testers[$preset]}" || status=$?
  unset "testers[$preset]"
  echo "== Tests in $preset"
  cat "$logs/tests-$preset"
  [ "$status" = 0 ] || failed=1
done
exit "$failed"
