#!/usr/bin/env bash
# The cost of running units as a BOINC task: the same units computed once by
# revstack-boinc (the BOINC runtime's standalone mode, checkpoints at the
# client's default period of 60 s) and once by revstackd (a volunteer's queue
# with no coordinator to call), one run per call, so that a timer of whole
# processes can set the two side by side:
#   bench/boincoverhead.sh BUILD_FOLDER boinc|daemon [LINES]
# Compare the processor time (user + system): the wall time of revstack-boinc
# holds the two seconds that boinc_finish waits for the runtime's timer
# thread. LINES receives the run's lines in canonical form (the daemon's
# outbox without the summaries' times), to compare with the other's and with
# solve --canonical.
set -euo pipefail
bin=$(cd "${1:?usage: boincoverhead.sh BUILD_FOLDER boinc|daemon}" && pwd)
mode=${2:?usage: boincoverhead.sh BUILD_FOLDER boinc|daemon [LINES]}
lines=${3:-/dev/null}
units=(
  WORK=763,R76-3,79,67,75,30,40,43,69,24,38,76,55,4,70,7,11,41,37,47,63,57,52,45,56,15,8,62,39,53,19,66,73,34,74,10,31,9,48,59,12,50,72,5,14,54,64,18,68,36,22,29,3,61,33,23,2,46,17,21,51,35,20,6,25,58,32,28,16,13,27,42,60,44,65,71,49,1,26
  WORK=764,R76-4,80,29,62,37,39,5,71,61,51,38,36,23,25,11,56,48,14,53,46,43,50,41,57,33,74,44,73,55,20,8,66,24,47,19,75,15,10,45,3,42,58,17,2,40,70,13,7,21,34,54,28,76,64,32,31,68,18,26,72,59,27,30,35,60,9,22,12,63,16,52,67,6,69,4,49,1,65
  WORK=724,R72-4,76,14,11,32,50,19,63,33,48,35,66,38,71,15,31,17,12,55,70,25,65,40,69,1,51,6,45,57,27,43,34,22,62,24,7,29,8,4,10,16,68,47,13,30,26,9,67,2,52,42,20,23,37,59,46,44,60,39,56,18,3,54,5,21,72,41,64,49,53,28,36,61,58
)
run=$(mktemp -d /tmp/revstack-boincoverhead-XXXXXX)
trap 'rm -rf "$run"' EXIT
export XDG_CONFIG_HOME=$run/config
printf '%s\n' "${units[@]}" > "$run/units"

case $mode in
  boinc)
    printf '<app_init_data>\n<checkpoint_period>60</checkpoint_period>\n</app_init_data>\n' > "$run/init_data.xml"
    cp "$run/units" "$run/in"
    (cd "$run" && "$bin/revstack-boinc" 2>/dev/null)
    got=$run/out
    ;;
  daemon)
    # Port 1 on loopback refuses at once: the calls cost nothing. One thread,
    # as the BOINC task searches.
    printf 'UserName=Bench\r\nServerHost=127.0.0.1\r\nServerPort=1\r\nRanges=0\r\nTrayIcon=0\r\nThreads=1\r\n' > "$run/REVSTACK.INI"
    sed 's/$/\r/' "$run/units" > "$run/FLIPWORK.INI"
    "$bin/revstackd" -W "$run" > "$run/log" 2>&1 &
    daemon=$!
    done_units() {
      local n
      n=$(grep -c 'solutions found in' "$run/LOG.TXT" 2>/dev/null || true)
      echo "${n:-0}"
    }
    while [ "$(done_units)" -lt "${#units[@]}" ]; do
      kill -0 "$daemon" 2>/dev/null || { cat "$run/log"; exit 1; }
      sleep 0.5
    done
    kill -TERM "$daemon"
    wait "$daemon" || true
    # The outbox's lines in canonical form: the summary without its time.
    tr -d '\r' < "$run/LOG.TXT" | sed 's/ ([0-9]* ms)$//' > "$run/got"
    got=$run/got
    ;;
  *)
    echo "usage: boincoverhead.sh BUILD_FOLDER boinc|daemon" >&2
    exit 2
    ;;
esac
cp "$got" "$lines"
