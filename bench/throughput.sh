#!/usr/bin/env bash
# Units per hour of one machine with 1, 2, 4 and all processors: for each
# count K a coordinator on loopback hands out K*UNITS equal units to K
# volunteers, each in a working folder of its own and bound to its own
# processor with CpuNumber, and the time until every result is delivered is
# measured. Run by hand from a build:
#   bench/throughput.sh [BUILD_FOLDER [UNITS_PER_COPY [SIZE FLIPS]]]
# The defaults (8 units of 13 values at 14 flips each) take about a minute
# in all on a small machine; compare the columns with each other, not with
# another run.
set -euo pipefail
bin=$(cd "${1:-build}" && pwd)
per_copy=${2:-8}
size=${3:-13}
flips=${4:-14}
cpus=$(nproc)
counts=()
for k in 1 2 4 "$cpus"; do
  [ "$k" -le "$cpus" ] || continue
  [[ " ${counts[*]} " == *" $k "* ]] || counts+=("$k")
done
run=$(mktemp -d /tmp/revstack-throughput-XXXXXX)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap finish EXIT
export XDG_CONFIG_HOME=$run/config

printf '%10s  %6s  %9s  %12s  %8s\n' processors units seconds units/hour speed-up
base=""
for k in "${counts[@]}"; do
  dir=$run/$k
  mkdir -p "$dir/coordinator"
  (cd "$dir/coordinator" &&
    "$bin/revstack-tool" make-db --random "$size" $((k * per_copy)) 2026 "$flips" Bench >/dev/null)
  printf 'Server=1\r\nServerPort=0\r\nServerHost=127.0.0.1\r\nListenAddress=127.0.0.1\r\nUserName=Coordinator\r\nTrayIcon=0\r\nRanges=0\r\n' \
    > "$dir/coordinator/REVSTACK.INI"
  "$bin/revstackd" -W "$dir/coordinator" > "$dir/coordinator/log" 2>&1 &
  coordinator=$!
  pids=("$coordinator")
  port=""
  for _ in $(seq 1 600); do
    port=$(sed -n 's/^Server: local IP address is .* port \([0-9]*\)\.\.\.$/\1/p' "$dir/coordinator/log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the coordinator did not start"; cat "$dir/coordinator/log"; exit 1; }
  start=$(date +%s.%N)
  volunteers=()
  for i in $(seq 1 "$k"); do
    mkdir -p "$dir/v$i"
    printf 'UserName=V%s\r\nServerHost=127.0.0.1\r\nServerPort=%s\r\nRanges=2\r\nTrayIcon=0\r\nCpuNumber=%s\r\n' \
      "$i" "$port" "$i" > "$dir/v$i/REVSTACK.INI"
    "$bin/revstackd" -W "$dir/v$i" --exit-when-done > "$dir/v$i/log" 2>&1 &
    volunteers+=($!)
    pids+=($!)
  done
  for pid in "${volunteers[@]}"; do wait "$pid" || true; done
  end=$(date +%s.%N)
  kill -TERM "$coordinator"
  wait "$coordinator" || true
  awk -v k="$k" -v n=$((k * per_copy)) -v s="$start" -v e="$end" -v base="$base" 'BEGIN {
    t = e - s; rate = n / t * 3600
    printf "%10d  %6d  %9.1f  %12.0f  %8s\n", k, n, t, rate, base == "" ? "1.00" : sprintf("%.2f", rate / base)
  }'
  [ -n "$base" ] || base=$(awk -v n="$per_copy" -v s="$start" -v e="$end" 'BEGIN { print n / (e - s) * 3600 }')
done
