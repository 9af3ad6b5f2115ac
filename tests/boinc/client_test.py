#!/usr/bin/env python3
"""Debian's real BOINC client runs revstack-boinc: two hosts, each a client
run as the unprivileged user nobody with --exit_when_idle, fetch three units
of 40 to 100 values from a test double of a project's web side on loopback,
inside a network namespace that has only loopback (and a mount namespace in
which no X display can be seen). Host a is stopped with
boinccmd --quit during the long unit and started again (its task goes on
from its checkpoint), then the task is suspended and resumed; host b's client
is killed with SIGKILL during the long unit and started again. Every uploaded
result equals solve --canonical, the two hosts' replicas are byte-identical
and boinc-compare says so, boinc-check takes them, and boinc-import records
each once.

usage: client_test.py BUILD_DIR   (as root: the namespace, and the client as nobody)"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from boinctest import check, canonical, fresh_folder, programs, read, skip, units, wait_for  # noqa: E402

INSIDE = "REVSTACK_BOINC_NAMESPACE"
LONG_UNIT = "R76-3"  # a few seconds: long enough for checkpoints, quits and kills


def enter_namespace():
    """Runs this test again in a new network namespace with only loopback,
    or skips saying what is missing."""
    for program in ("boinc", "boinccmd"):
        if shutil.which(program) is None:
            skip("%s is not installed: the boinc-client package (scripts/install-deps.sh) is missing" % program)
    if os.geteuid() != 0:
        skip("needs root (CI runs the tests as root or with sudo): a network namespace that has only "
             "loopback, and the client run as the unprivileged user nobody")
    for program in ("unshare", "setpriv", "ip"):
        if shutil.which(program) is None:
            skip("%s is missing (util-linux, iproute2)" % program)
    # A mount namespace too: the client looks for X displays by their sockets
    # in /tmp/.X11-unix, and one that another test closes ends it.
    unshare = ["unshare", "--net", "--mount", "--propagation", "private"]
    probe = subprocess.run(unshare + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip("this machine does not allow network and mount namespaces (unshare --net --mount: %s)"
             % probe.stderr.strip())
    env = dict(os.environ, **{INSIDE: "1"})
    code = subprocess.run(unshare + [sys.executable] + sys.argv, env=env).returncode
    sys.exit(code)


def work_database(tool, folder, lines):
    """REVSTACK.BIN of the units, exported for BOINC: the input files."""
    with open(os.path.join(folder, "units.txt"), "w") as f:
        for line in lines:
            fields = line.split(",")
            f.write(" ".join([fields[1], fields[2]] + fields[3:]) + "\n")
    subprocess.run([tool, "make-db", "--text", "units.txt"], cwd=folder, check=True, capture_output=True)
    paths = subprocess.run([tool, "boinc-export", "--count", str(len(lines)), "-o", "work"], cwd=folder,
                           check=True, capture_output=True, text=True).stdout.split()
    return {os.path.basename(p): read(p) for p in paths}


def run_hosts(scenarios):
    errors = []

    def run(scenario):
        try:
            scenario()
        except BaseException as e:  # reported below, with the other host's
            errors.append(e)

    threads = [threading.Thread(target=run, args=(s,)) for s in scenarios]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def main():
    build = sys.argv[1]
    app, tool = programs(build)
    if os.environ.get(INSIDE) != "1":
        enter_namespace()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if os.path.isdir("/tmp/.X11-unix"):
        subprocess.run(["mount", "-t", "tmpfs", "none", "/tmp/.X11-unix"], check=True)
    links = subprocess.run(["ip", "-o", "link"], check=True, capture_output=True, text=True).stdout
    check([line.split(":")[1].strip() for line in links.splitlines()] == ["lo"],
          "the namespace has more than loopback:\n" + links)
    from client import Host, mapped_libraries, thread_states, wait_for_exit
    from project import Project

    root = tempfile.mkdtemp(prefix="revstack-boinc-")
    os.chmod(root, 0o755)  # nobody's data folders lie below
    hosts = []
    try:
        db = fresh_folder(root, "coordinator")
        workunits = work_database(tool, db, units())
        reference = {wu: canonical(tool, [text.strip()]) for wu, text in workunits.items()}
        long_wu = next(wu for wu, text in workunits.items() if ",%s," % LONG_UNIT in text)
        with Project(workunits, ["host-a", "host-b"], "x86_64-pc-linux-gnu") as project:
            a = Host(fresh_folder(root, "a"), "host-a", project, app, 31417)
            b = Host(fresh_folder(root, "b"), "host-b", project, app, 31418)
            hosts = [a, b]
            seen = {}

            def quit_restart_suspend():
                a.start()
                wait_for("a checkpoint on host a", lambda: a.checkpoint_of(LONG_UNIT), 120)
                pids = a.app_pids()
                # The libraries shipped beside the program are the ones in use.
                seen["libraries"] = set().union(*(mapped_libraries(p) for p in pids))
                a.command("--quit")
                check(a.wait_end(60) == 0, "the client did not end in order after --quit")
                wait_for_exit(pids, "the task to end with its client", 30)
                a.start()
                result = long_wu + "_0"
                wait_for("the task running again", lambda: a.task_state(result) == "EXECUTING", 60)
                a.task(result, "suspend")
                wait_for("the task suspended", lambda: a.task_state(result) == "SUSPENDED", 30)
                pid = wait_for("the task's process", lambda: a.app_pids(), 10)[0]
                # The runtime holds the computing thread while suspended.
                wait_for("every thread of the task waiting",
                         lambda: all(s in "ST" for s in thread_states(pid)), 30)
                a.task(result, "resume")
                wait_for("the task running after resume", lambda: a.task_state(result) in ("EXECUTING", None), 30)
                check(a.wait_end(240) == 0, "host a's client did not end when idle")

            def killed():
                b.start()
                wait_for("a checkpoint on host b", lambda: b.checkpoint_of(LONG_UNIT), 120)
                pids = b.app_pids()
                b.kill()
                # Without its client's heartbeat the task ends by itself.
                wait_for_exit(pids, "the task to end without its client", 90)
                b.start()
                check(b.wait_end(240) == 0, "host b's client did not end when idle")

            run_hosts([quit_restart_suspend, killed])
            uploads, reported, stderr = project.uploads, project.reported, project.stderr

        for lib in seen["libraries"]:
            check(lib.startswith(a.dir), "a BOINC library from outside the client's folders: " + lib)
        check(len(seen["libraries"]) == 2, "not both libraries mapped: %s" % seen["libraries"])
        for wu in workunits:
            for host in (0, 1):
                result = "%s_%d" % (wu, host)
                check(reported.get(result) == 0, "%s: reported %s\n%s" % (result, reported.get(result),
                                                                          stderr.get(result)))
                got = uploads.get(result + "_out", b"").decode()
                check(got == reference[wu], "%s: the upload differs from solve --canonical:\n%s\n---\n%s"
                      % (result, got, reference[wu]))
        check("Resumed from a checkpoint at" in stderr[long_wu + "_0"],
              "host a's task did not go on from its checkpoint:\n" + stderr[long_wu + "_0"])

        # The daemons' calls: the validator's check and comparison, then the
        # assimilator, twice for the same workunit.
        os.makedirs(os.path.join(db, "upload"))
        lines_recorded = 0
        for number, wu in enumerate(sorted(workunits), start=1):
            files = []
            for host in (0, 1):
                path = os.path.join(db, "upload", "%s_%d_out" % (wu, host))
                with open(path, "wb") as f:
                    f.write(uploads["%s_%d_out" % (wu, host)])
                files.append(path)
                subprocess.run([tool, "boinc-check", "-W", db, path], check=True)
            subprocess.run([tool, "boinc-compare"] + files, check=True)
            for _ in range(2):
                subprocess.run([tool, "boinc-import", "-W", db, str(number), files[0]], check=True,
                               stdout=subprocess.DEVNULL)
            lines_recorded += reference[wu].count("\n")
        done = read(os.path.join(db, "WORKDONE.TXT"))
        check(done.count("\n") == lines_recorded, "WORKDONE.TXT does not hold each line once:\n" + done)
        table = subprocess.run([tool, "show-db", "--csv", os.path.join(db, "REVSTACK.BIN")], check=True,
                               capture_output=True, text=True).stdout
        check(table.count(",done,") == len(workunits), "not every unit done:\n" + table)
    except BaseException:
        for host in hosts:
            print("--- client log of %s:\n%s" % (host.dir, host.tail()))
        raise
    finally:
        for host in hosts:
            host.stop_all()
        shutil.rmtree(root, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
