#!/usr/bin/env bash
# Installs what is needed, checks the format and the folders' layering, builds,
# and runs every test: once in a plain build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# tests (label "tsan") once more under ThreadSanitizer. Each folder is
# configured with the tests on (the main job builds build/ without them), and a
# pass that finds no test fails.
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

scripts/build.sh build -DREVSTACK_TESTS=ON
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

scripts/build.sh build-asan -DREVSTACK_TESTS=ON "-DREVSTACK_SANITIZE=address;undefined"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs"

scripts/build.sh build-tsan -DREVSTACK_TESTS=ON -DREVSTACK_SANITIZE=thread
# atexit_sleep_ms=0: ThreadSanitizer otherwise holds every exit for a second,
# which the tests that time an orderly end would count.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=0" \
  ctest --test-dir build-tsan --no-tests=error --output-on-failure -j "$jobs" -L tsan
