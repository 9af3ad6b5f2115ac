#!/usr/bin/env python3
"""How long an honest volunteer waits while one address attacks the slots.

Starts a coordinator (revstackd, default settings, its 100 ms cycle) on
loopback and times one honest conversation from 127.0.0.3 (ID=0, ID, PASS,
INFO, USER, MAIL, TEAM, GETWORK, END), first undisturbed, then under each
attack from 127.0.0.2:
  holders  128 connections that identify and then stay silent (as ones that
           send a short line every 119 s)
  churn    connect-and-close at 50 a second
  burst    300 connections opened and closed at once, just before the call

usage: bench/slotattack.py [--build DIR] [--runs N]
Prints the seconds of each conversation; exit 1 when one took 5 s or more.
"""

import argparse
import os
import socket
import sys
import threading
import time

from coordinatorrun import Call, Coordinator, connect


def honest(port):
    """Seconds of one whole conversation from another address."""
    start = time.monotonic()
    talk = Call(port, "127.0.0.3")
    reply = talk.ask("ID=0")
    if not reply.startswith("ID="):
        raise RuntimeError("ID=0 answered " + reply)
    for line in (reply, "PASS=honest", "INFO=0", "USER=Honest", "MAIL=", "TEAM="):
        got = talk.ask(line)
        if got != "OK":
            raise RuntimeError(line + " answered " + got)
    got = talk.ask("GETWORK")
    if not got.startswith("WORK="):
        raise RuntimeError("GETWORK answered " + got)
    talk.close()
    return time.monotonic() - start


def holders(port, count, stop):
    held = []
    for _ in range(count):
        try:
            s = connect(port, "127.0.0.2")
            s.sendall(b"ID=1\n")
            held.append(s)
        except OSError:
            break
    stop.wait()
    for s in held:
        s.close()


def churn(port, per_second, stop):
    while not stop.is_set():
        try:
            connect(port, "127.0.0.2", 2).close()
        except OSError:
            pass
        time.sleep(1.0 / per_second)


def burst(port, count):
    opened = []
    for _ in range(count):
        try:
            s = socket.socket()
            s.bind(("127.0.0.2", 0))
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            opened.append(s)
        except OSError:
            break
    time.sleep(0.05)
    for s in opened:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    project = Coordinator(args.build, ["--random", "20", "2000", "1", "auto", "S"])
    port = project.port
    worst = 0.0
    try:
        # User 1, whom the holders name.
        honest(port)

        def timed(name, setup=None, teardown=None):
            nonlocal worst
            for run in range(args.runs):
                if setup:
                    setup()
                took = honest(port)
                if teardown:
                    teardown()
                worst = max(worst, took) if name != "undisturbed" else worst
                print("%-12s run %d: %.2f s" % (name, run + 1, took), flush=True)

        timed("undisturbed")
        stop = threading.Event()
        t = threading.Thread(target=holders, args=(port, 128, stop))
        t.start()
        time.sleep(3)  # all connected, all identified
        timed("holders")
        stop.set()
        t.join()
        time.sleep(1)
        stop = threading.Event()
        t = threading.Thread(target=churn, args=(port, 50, stop))
        t.start()
        time.sleep(2)
        timed("churn")
        stop.set()
        t.join()
        time.sleep(1)
        timed("burst", setup=lambda: burst(port, 300))
    finally:
        project.stop()
    print("worst under attack: %.2f s" % worst)
    return 1 if worst >= 5 else 0


if __name__ == "__main__":
    sys.exit(main())
