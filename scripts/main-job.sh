#!/usr/bin/env bash
# Installs what is needed, builds, and runs a whole project on this machine:
# a coordinator (revstackd with Server on and a work database made by
# revstack-tool make-db) and three volunteers, each in a working folder of its
# own, talking over loopback. The volunteers register, fetch units, compute
# them, deliver their results and end; then the coordinator is closed and the
# database and the user registry are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DREVSTACK_TESTS=OFF

bin=$PWD/build
run=$(mktemp -d /tmp/revstack-project-XXXXXX)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap finish EXIT
# The first start of each copy registers it to start at login: keep those
# entries inside this run's folder.
export XDG_CONFIG_HOME=$run/config

# The coordinator: twelve units, six small and six larger stacks, each stack a
# family of its own (Small.1 ... Small.6, Large.1 ... Large.6).
mkdir -p "$run/coordinator"
cd "$run/coordinator"
"$bin/revstack-tool" make-db --random 12 6 2026 14 Small --random 50 6 7 53 Large
# ServerPort 0 and StatusPort 0 let the system choose free ports; the
# coordinator logs both. Ranges 0: it computes nothing itself.
printf 'Server=1\r\nServerPort=0\r\nServerHost=127.0.0.1\r\nStatusPort=0\r\nUserName=Coordinator\r\nAutoInstall=1\r\nTrayIcon=0\r\nRanges=0\r\n' > REVSTACK.INI
"$bin/revstackd" -W "$run/coordinator" > coordinator.log 2>&1 &
pids+=($!)
# What the sed expression $1 takes from the first matching line of the
# coordinator's log, looked for every 50 ms up to $2 times; empty if none came.
from_log() {
  local value=""
  for _ in $(seq 1 "$2"); do
    value=$(sed -n "$1" coordinator.log | head -n 1)
    [ -n "$value" ] && break
    sleep 0.05
  done
  printf '%s' "$value"
}
# Up to 30 seconds: a slow machine may take a while to start the first process.
port=$(from_log 's/^Server: local IP address is .* port \([0-9]*\)\.\.\.$/\1/p' 600)
if [ -z "$port" ]; then
  echo "The coordinator did not start:"; cat coordinator.log; exit 1
fi
echo "Coordinator listening on 127.0.0.1 port $port"
status_url=$(from_log 's/^Status page: \(http:.*\)$/\1/p' 100)
echo "Status page: ${status_url:-none (see coordinator.log)}"

# Three volunteers, each asking for up to four units at a time, each computing
# on a processor of its own (one copy per core) where the machine has enough.
volunteers=()
cpu=0
for name in Ada Bea Cy; do
  folder="$run/$name"
  mkdir -p "$folder"
  cpu=$((cpu % $(nproc) + 1))
  printf 'UserName=%s\r\nTeamName=Loopback\r\nServerHost=127.0.0.1\r\nServerPort=%s\r\nRanges=4\r\nTrayIcon=0\r\nCpuNumber=%s\r\n' \
    "$name" "$port" "$cpu" > "$folder/REVSTACK.INI"
  "$bin/revstackd" -W "$folder" --exit-when-done > "$folder/volunteer.log" 2>&1 &
  pid=$!
  pids+=($pid)
  volunteers+=($pid)
  echo "Volunteer $name started in $folder"
done

# Each volunteer ends by itself once its results are delivered and no work is
# left; the time limit only guards against a fault.
status=0
deadline=$((SECONDS + 90))
for pid in "${volunteers[@]}"; do
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "A volunteer did not finish in time"; status=1
  fi
done
# The project's figures as the status page gives them, once the listener has
# published the last results (at most a second later).
if [ -n "$status_url" ]; then
  sleep 1.5
  echo
  echo "== The status page's summary ($status_url""status.json)"
  hostport=${status_url#http://}
  hostport=${hostport%/}
  # bash's own /dev/tcp: no HTTP client to install.
  if exec 3<>"/dev/tcp/${hostport%:*}/${hostport##*:}"; then
    printf 'GET /status.json HTTP/1.0\r\nHost: %s\r\n\r\n' "$hostport" >&3
    # The head of the reply, and the recent results (WORKDONE.TXT is shown
    # below), left out.
    tr -d '\r' <&3 | sed -e '1,/^$/d' -e '/^ "recent_results": \[$/,/^ \],$/c\ "recent_results": [...],'
    exec 3<&-
  fi
fi
# The coordinator ends within seconds of SIGTERM; one that does not is killed,
# so the job always ends.
kill -TERM "${pids[0]}" 2>/dev/null || true
for _ in $(seq 1 150); do
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
kill -KILL "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true

for name in Ada Bea Cy; do
  echo
  echo "== $name: last lines of the log"
  tail -n 4 "$run/$name/volunteer.log"
done
echo
echo "== Solved (show-db)"
"$bin/revstack-tool" show-db
echo
echo "== Credited (show-users)"
"$bin/revstack-tool" show-users
echo
echo "Results received: $(grep -c . WORKDONE.TXT) lines in WORKDONE.TXT"
# The summaries per volunteer: units reported and the milliseconds they took.
tr -d '\r' < WORKDONE.TXT |
  sed -n 's/^.\{24\}, \([0-9]*\): [0-9]*: [0-9]* solutions found in [0-9]* nodes (\([0-9]*\) ms)$/\1 \2/p' |
  awk '{ units[$1]++; ms[$1] += $2 } END { for (u in units) printf "User %s: %d units, %d ms of computing\n", u, units[u], ms[u] }' |
  sort
exit $status
