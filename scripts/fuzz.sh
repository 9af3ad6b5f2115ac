#!/usr/bin/env bash
# Runs every fuzz target of a build folder (configured with REVSTACK_FUZZ=ON)
# over its seed corpus in tests/fuzz/corpus/<what>, then on new inputs for a
# bounded time: fuzz.sh <build folder> [seconds per target].
# The time is 30 seconds unless given here or in REVSTACK_FUZZ_SECONDS; at
# most $(nproc) targets run at once (REVSTACK_FUZZ_JOBS). Any crash, leak,
# timeout or sanitizer report fails the run and leaves the input that caused
# it in REVSTACK_FUZZ_OUT (default: a temporary folder, kept on failure).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$(cd "$1" && pwd)
seconds=${2:-${REVSTACK_FUZZ_SECONDS:-30}}
jobs=${REVSTACK_FUZZ_JOBS:-$(nproc)}
# Working folders go under /dev/shm where there is one: every save syncs.
shm=/tmp
[ -w /dev/shm ] && shm=/dev/shm
out=${REVSTACK_FUZZ_OUT:-$(mktemp -d "$shm/revstack-fuzz-XXXXXX")}
mkdir -p "$out"

targets=()
for exe in "$dir"/fuzz_*; do
  [ -x "$exe" ] && [ -f "$exe" ] && targets+=("$(basename "$exe")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets in $dir" >&2
  exit 1
fi

run_one() {
  local target=$1 what=${1#fuzz_} len=4096
  # Targets that read protocol lines get room for lines of 4096 bytes and more,
  # the status page's room for a few dozen records and volunteers.
  case $what in linereader | coordinator | exchange) len=9000 ;; statuspage) len=8192 ;; esac
  mkdir -p "$out/$what/found" "$out/$what/tmp"
  if REVSTACK_FUZZ_TMP="$out/$what/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/$target" -max_total_time="$seconds" -max_len="$len" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -dict="$root/tests/fuzz/protocol.dict" -artifact_prefix="$out/$what/" \
    "$out/$what/found" "$root/tests/fuzz/corpus/$what" >"$out/$what/log" 2>&1; then
    echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$out/$what/log" | tail -n 1)"
    return 0
  fi
  echo "$target: FAILED (log and input in $out/$what)" >&2
  grep -E 'ERROR|broken|SUMMARY|Test unit written' "$out/$what/log" | head -n 20 >&2 || true
  return 1
}

failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: a target failed; see $out" >&2
  exit 1
fi
[ -z "${REVSTACK_FUZZ_OUT:-}" ] && rm -rf "$out"
exit 0
