#!/usr/bin/env python3
"""The credit forged summaries earn from a coordinator on loopback.

A new account takes units one call after another and answers each at once
with a summary that claims 4294967 seconds of computing, for the given
number of seconds of wall time; another account holds its ten units for a
while and then forges summaries for all of them. Prints the credit each
account earned against the wall time it spent.

usage: bench/forgedcredit.py [--build DIR] [--seconds N]
"""

import argparse
import json
import os
import subprocess
import sys
import time

from coordinatorrun import Call, Coordinator

FORGED_MS = 4294967295


def register(port, source, password):
    c = Call(port, source)
    user = int(c.ask("ID=0")[3:])
    assert c.ask("ID=%d" % user) == "OK"
    assert c.ask("PASS=" + password) == "OK"
    c.close()
    return user


def call(port, source, user, password):
    c = Call(port, source)
    assert c.ask("ID=%d" % user) == "OK"
    assert c.ask("PASS=" + password) == "OK"
    return c


def credits(tool, folder):
    out = subprocess.run([tool, "show-users", "-W", folder, "--json"], capture_output=True, text=True, check=True)
    data = json.loads(out.stdout)
    users = data if isinstance(data, list) else data.get("users", [])
    return {u["id"]: u for u in users}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--seconds", type=float, default=60)
    args = ap.parse_args()
    project = Coordinator(args.build, ["--random", "20", "5000", "1", "auto", "F"])
    port = project.port
    try:
        # One account that answers every unit at once with a forged summary.
        quick = register(port, "127.0.0.2", "quick")
        start = time.monotonic()
        lines = 0
        while time.monotonic() - start < args.seconds:
            c = call(port, "127.0.0.2", quick, "quick")
            work = c.ask("GETWORK")
            if not work.startswith("WORK="):
                c.close()
                break
            number = work[5:].split(",")[0]
            if c.ask("RESULT=%s: 1 solutions found in 1 nodes (%d ms)" % (number, FORGED_MS)) == "OK":
                lines += 1
            c.close()
        quick_wall = time.monotonic() - start

        # One account that holds ten units for a while, then forges them all.
        hoard = register(port, "127.0.0.3", "hoard")
        start = time.monotonic()
        c = call(port, "127.0.0.3", hoard, "hoard")
        held = []
        for _ in range(10):
            work = c.ask("GETWORK")
            if not work.startswith("WORK="):
                break
            held.append(work[5:].split(",")[0])
        c.close()
        time.sleep(args.seconds / 4)
        c = call(port, "127.0.0.3", hoard, "hoard")
        for number in held:
            c.ask("RESULT=%s: 1 solutions found in 1 nodes (%d ms)" % (number, FORGED_MS))
        c.close()
        hoard_wall = time.monotonic() - start
        time.sleep(0.5)
    finally:
        project.process.terminate()
        project.process.wait()
    users = credits(project.tool, project.folder)
    q = float(users.get(quick, {}).get("credit_seconds", 0))
    h = float(users.get(hoard, {}).get("credit_seconds", 0))
    print("quick forger: %d forged lines in %.1f s of wall time earned %.0f s (%.2f s a line; each claimed %d s)"
          % (lines, quick_wall, q, q / max(lines, 1), FORGED_MS // 1000))
    print("hoarder: %d units held %.1f s of wall time, then forged, earned %.0f s (%.1f units' worth of the wall time)"
          % (len(held), hoard_wall, h, h / max(hoard_wall, 1e-9)))
    project.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
