#!/usr/bin/env bash
# Installs what is needed, checks the format and the folders' layering, builds,
# and runs every test: once in a plain build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# tests (label "tsan") once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# The packages above include Xvfb and xdotool: the window tests must run, not skip.
export REVSTACK_WINDOW_TESTS=required
# And chromium: the status page's browser test must run too.
export REVSTACK_BROWSER_TESTS=required

scripts/check-format.sh
scripts/check-layers.sh

scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/build.sh build-asan "-DREVSTACK_SANITIZE=address;undefined"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

scripts/build.sh build-tsan -DREVSTACK_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan
