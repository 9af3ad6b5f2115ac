#!/usr/bin/env bash
# Installs the Debian packages Revstack builds and tests with. Safe to run again.
set -euo pipefail
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0
install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$updated" -eq 0 ]; then
    $SUDO apt-get update -q
    updated=1
  fi
  $SUDO apt-get install -y -q "${missing[@]}"
}
# qt6-base-dev and qt6-svg-dev: the desktop program (its icons are drawn from
# an SVG; librsvg2-bin makes the installed PNG sizes), with libxcb1-dev (whether the display can
# be reached before Qt starts); xvfb, xauth, xdotool and x11-utils (xprop):
# its tests in a real window driven by key presses, with openbox (a window
# manager's frame) and trayer (a tray), x11-apps (xwd) and netpbm for their
# screenshots; nlohmann-json3-dev: the
# tools' and the status page's JSON; libcpp-httplib-dev (found by pkg-config):
# the status page's HTTP; chromium: renders the page in the browser test;
# help2man: the manual pages; systemd: the units are verified by
# systemd-analyze in the install test; clang: the second compiler, the
# sanitizer pass and the fuzz targets.
install build-essential cmake ninja-build git clang-format pkg-config libgtest-dev libgmock-dev zlib1g-dev \
  qt6-base-dev qt6-svg-dev librsvg2-bin libxcb1-dev xvfb xauth xdotool x11-utils openbox trayer x11-apps netpbm nlohmann-json3-dev libcpp-httplib-dev chromium help2man systemd clang
# libFuzzer and the sanitizer runtimes of the clang that is installed.
version=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
install "libclang-rt-${version}-dev" "libfuzzer-${version}-dev"
# libboinc-app-dev: the BOINC application revstack-boinc; boinc-client,
# python3 and iproute2: its tests under the real client, in a network
# namespace of their own, against a test double of a project's web side.
install libboinc-app-dev boinc-client python3 iproute2

# The cross compiler and qemu: the search built for 64-bit ARM, run by
# scripts/cross-check.sh.
if [ "$(uname -m)" = x86_64 ]; then
  install g++-aarch64-linux-gnu qemu-user
  # The arm64 BOINC runtime libraries (and the arm64 C and C++ libraries they
  # pull in): revstack-boinc's aarch64 app version is linked with them and run
  # under qemu by scripts/cross-check-boinc.sh, which skips without them.
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
    added_arm64=1
    updated=0
  fi
  if ! install libboinc-app7:arm64 libboinc7:arm64; then
    echo "install-deps: the arm64 BOINC libraries could not be installed; the aarch64 BOINC check will be skipped" >&2
    if [ "${added_arm64:-0}" -eq 1 ] && [ -z "$(dpkg-query -W -f='${binary:Package}\n' '*:arm64' 2>/dev/null)" ]; then
      $SUDO dpkg --remove-architecture arm64
    fi
  fi
fi
