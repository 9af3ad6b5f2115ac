#!/usr/bin/env bash
# Installs what is needed, checks the format and the folders' layering, builds,
# and runs every test: once in a plain GCC build, once under AddressSanitizer
# and UndefinedBehaviorSanitizer (built with clang when it is installed, which
# also builds the fuzz targets and runs each over its corpus and then for
# REVSTACK_FUZZ_SECONDS, 30 by default; else with GCC), and the threaded tests
# (label "tsan") once more under ThreadSanitizer with GCC; the search is also
# built for 64-bit ARM and its benchmark run under qemu. Each folder is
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
scripts/check-names.sh

CC=gcc CXX=g++ scripts/build.sh build -DREVSTACK_TESTS=ON -DREVSTACK_WERROR=ON
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"
scripts/cross-check.sh

if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ scripts/build.sh build-clang-asan -DREVSTACK_TESTS=ON -DREVSTACK_WERROR=ON "-DREVSTACK_SANITIZE=address;undefined" \
    -DREVSTACK_FUZZ=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-clang-asan --no-tests=error --output-on-failure -j "$jobs"
  scripts/fuzz.sh build-clang-asan
else
  CC=gcc CXX=g++ scripts/build.sh build-asan -DREVSTACK_TESTS=ON -DREVSTACK_WERROR=ON "-DREVSTACK_SANITIZE=address;undefined"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs"
fi

CC=gcc CXX=g++ scripts/build.sh build-tsan -DREVSTACK_TESTS=ON -DREVSTACK_WERROR=ON -DREVSTACK_SANITIZE=thread
# atexit_sleep_ms=0: ThreadSanitizer otherwise holds every exit for a second,
# which the tests that time an orderly end would count.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=0" \
  ctest --test-dir build-tsan --no-tests=error --output-on-failure -j "$jobs" -L tsan
