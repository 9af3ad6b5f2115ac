#!/usr/bin/env bash
# Builds the search benchmark for 64-bit ARM (where the portable path's vectors
# become NEON) with Debian's cross compiler, runs it under qemu and checks that
# every path of the fast search and the reference search give the benchmark
# suite's node total there too: cross-check.sh [folder], build-aarch64 by
# default. Then the BOINC application's aarch64 app version is built and run
# the same way (scripts/cross-check-boinc.sh). On an ARM machine the native
# build already runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(uname -m)" = aarch64 ]; then
  echo "Cross check: this is an ARM machine; the native tests cover it."
  exit 0
fi
out=${1:-build-aarch64}
mkdir -p "$out"
aarch64-linux-gnu-g++ -std=c++20 -O2 -static -Wall -Wextra -Werror -Isrc -Ibench/lib \
  bench/searchbench.cpp bench/lib/*.cpp src/search/*.cpp src/util/*.cpp src/platform/clock.cpp src/platform/threads.cpp -pthread \
  -o "$out/searchbench"
total=$(qemu-aarch64 "$out/searchbench" reference fast fast-portable fast-scalar | tail -n 1)
signature=$(sed -n 's/^constexpr uint64_t kBenchSignature = \([0-9]*\);.*/\1/p' src/search/benchsuite.h)
if [ -z "$signature" ]; then
  echo "Cross check: no kBenchSignature in src/search/benchsuite.h" >&2
  exit 1
fi
if [ "$total" != "$signature" ]; then
  echo "Cross check: the ARM build's node total is $total, not $signature" >&2
  exit 1
fi
echo "Cross check: every search gives $signature nodes on 64-bit ARM."
scripts/cross-check-boinc.sh "$out"
