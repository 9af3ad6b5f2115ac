#!/usr/bin/env python3
"""Random SIGKILLs of volunteers against one coordinator on loopback.

After every kill the coordinator is given a moment to notice the closed
connection; then every unit the coordinator still gives to the killed
volunteer's user must be in that volunteer's queue (FLIPWORK.INI) or have its
summary waiting in its outbox (LOG.TXT). A kill after which one is in neither
has stranded it: nobody computes it until the statistics pass frees it days
later.

usage: bench/killstrand.py [--kills N] [--volunteers N] [--build DIR] [--seed N]
Prints one line per stranding and a summary line; exit 1 when any kill
stranded a unit.
"""

import argparse
import os
import random
import re
import signal
import struct
import sys
import time

from coordinatorrun import Coordinator


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)


def lines(path):
    try:
        with open(path, "rb") as f:
            return [l.rstrip(b"\r\n").decode("latin-1") for l in f.read().split(b"\n") if l.strip()]
    except FileNotFoundError:
        return []


def owners(folder):
    try:
        data = open(os.path.join(folder, "REVSTACK.BIN"), "rb").read()
    except FileNotFoundError:
        return []
    return [struct.unpack_from("<i", data, at + 4)[0] for at in range(0, len(data) - 127, 128)]


def setting(folder, key):
    for line in lines(os.path.join(folder, "REVSTACK.INI")):
        if line.startswith(key + "="):
            try:
                return int(line[len(key) + 1:])
            except ValueError:
                return 0
    return 0


def kept_units(folder):
    """Unit numbers the volunteer still has: queued, or summarised in its outbox."""
    kept = set()
    for line in lines(os.path.join(folder, "FLIPWORK.INI")):
        if line.startswith("WORK="):
            kept.add(int(line[5:].split(",")[0]))
    for line in lines(os.path.join(folder, "LOG.TXT")):
        digits = re.match(r"[0-9]+", line)
        if digits:
            kept.add(int(digits.group(0)))
    return kept


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kills", type=int, default=500)
    ap.add_argument("--volunteers", type=int, default=4)
    ap.add_argument("--units", type=int, default=0, help="default: enough for the kills")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep the folders")
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    units = args.units or max(200, args.kills * 2)
    project = Coordinator(args.build, ["--random", "45", str(units), str(args.seed), "auto", "K"], "Verbose=1\r\n")
    root, coord, port = project.root, project.folder, project.port
    procs = {"coordinator": project.process}
    start = project.start
    folders = []
    for v in range(args.volunteers):
        folder = os.path.join(root, "v%d" % v)
        os.makedirs(folder)
        write(os.path.join(folder, "REVSTACK.INI"),
              "UserName=V%d\r\nTeamName=Kills\r\nServerHost=127.0.0.1\r\nServerPort=%d\r\nRanges=%d\r\n"
              "TrayIcon=0\r\nPriority=9\r\nAutoInstall=1\r\nCheckpointSeconds=1\r\n" % (v, port, 2 + v % 3))
        folders.append(folder)
        procs[folder] = start(folder)

    stranded_kills = 0
    seen = set()
    for kill in range(args.kills):
        folder = rnd.choice(folders)
        time.sleep(rnd.uniform(0.0, 0.6))
        p = procs[folder]
        p.send_signal(signal.SIGKILL)
        p.wait()
        user = setting(folder, "UserID")
        stranded = set()
        if user > 0:
            # The coordinator frees what an unfinished conversation handed out
            # once it sees the connection closed: within a few of its cycles.
            for _ in range(40):
                kept = kept_units(folder)
                stranded = {i for i, o in enumerate(owners(coord)) if o == user and i not in kept} - seen
                if not stranded:
                    break
                time.sleep(0.05)
        if stranded:
            stranded_kills += 1
            seen |= stranded
            print("kill %d of %s (user %d) stranded units %s" % (kill + 1, os.path.basename(folder), user,
                                                                sorted(stranded)), flush=True)
        procs[folder] = start(folder)
        if (kill + 1) % 50 == 0:
            done = sum(1 for o in owners(coord) if o < -1 or (o & 0x80000000 and o != -1))
            print("%d kills, %d units done, %d kills stranded units" % (kill + 1, done, stranded_kills),
                  flush=True)
    for name, p in procs.items():
        if name != "coordinator":
            p.send_signal(signal.SIGKILL)
            p.wait()
    done = sum(1 for o in owners(coord) if o != -1 and o & 0x80000000)
    print("kills: %d, kills that stranded a unit: %d, units done: %d of %d" %
          (args.kills, stranded_kills, done, units))
    project.stop(keep=args.keep)
    if args.keep:
        print("folders kept in", root)
    return 1 if stranded_kills else 0


if __name__ == "__main__":
    sys.exit(main())
