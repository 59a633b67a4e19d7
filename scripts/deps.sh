#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages this project needs, in one place, and the step that installs the missing ones.
# Sourced by run.sh, test.sh and the scripts that need more.

VIDIVEDO_PACKAGES=(
  build-essential   # compiler and make
  cmake
  ninja-build
  qt6-base-dev      # Qt Core, Gui, Widgets, Test (and the JPEG image plugin through libqt6gui6)
  libgl-dev         # Qt's CMake files look for OpenGL headers
  pkg-config        # finds libxxhash
  libxxhash-dev     # XXH3-128 for the headless scanner's --verify
  libsqlite3-dev    # the headless scanner's cache of content hashes
  fonts-dejavu-core # a sans-serif face for the window font
  fonts-liberation  # a narrower sans-serif close to the classic dialog font
)

# For the package check of test.sh (scripts/check-package.sh): dpkg-shlibdeps finds the package's
# dependencies; the others validate, render and look into what the package holds.
VIDIVEDO_PACKAGING_PACKAGES=(
  dpkg-dev          # dpkg-shlibdeps
  binutils          # strip, readelf
  appstream         # appstreamcli validate
  desktop-file-utils
  man-db            # man -l
  groff-base        # the formatter man runs
  file
  zsh               # zsh -n on the zsh completion
)

# For the tests of test.sh: the reflink tests make btrfs and XFS file systems in image files and mount them
# (as root, as CI runs them).
VIDIVEDO_TEST_PACKAGES=(
  btrfs-progs       # mkfs.btrfs
  xfsprogs          # mkfs.xfs: XFS shares blocks too
  jq                # the plan edited as the manual page shows it
  acl               # setfacl: a copy with an ACL of its own
  libcap2-bin       # setcap: a copy with a file capability
  clang             # a second compiler, whose warnings fail the build too
)

# Only for scripts/lintian.sh.
VIDIVEDO_LINTIAN_PACKAGES=(lintian)

# Only for the benchmarks: the content-based tools they are compared with (bench/verify.sh,
# bench/content.sh), the tracer that counts what the scanner reads (bench/content.sh), and FUSE for a
# file system that waits on every call (bench/slowfs.sh).
VIDIVEDO_BENCH_PACKAGES=(jdupes rdfind strace libfuse3-dev fuse3)

# Only for bench/plot.sh: the plots of bench/README.md.
VIDIVEDO_PLOT_PACKAGES=(gnuplot-nox)

# Only for tools/screenshots.sh: a real X server, a window manager, a way to press buttons, and a camera.
VIDIVEDO_SCREENSHOT_PACKAGES=(xvfb openbox xdotool imagemagick x11-utils x11-xserver-utils)

vidivedo_install_packages() {
  local missing=()
  local pkg
  for pkg in "${VIDIVEDO_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing Debian packages: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
