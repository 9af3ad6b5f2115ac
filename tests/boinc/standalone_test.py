#!/usr/bin/env python3
"""revstack-boinc on its own, in the BOINC runtime's standalone mode: a task
killed with SIGKILL at several of its checkpoints and started again writes
exactly what solve --canonical prints, and a refused work line ends the task
with its code and message.

usage: standalone_test.py BUILD_DIR"""
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from boinctest import check, canonical, fresh_folder, programs, read, units, wait_for  # noqa: E402

INIT_DATA = "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n"


def slot(root, name, lines):
    folder = fresh_folder(root, name)
    with open(os.path.join(folder, "in"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "init_data.xml"), "w") as f:
        f.write(INIT_DATA)
    return folder


def killed_and_resumed(app, tool, root):
    lines = units()
    folder = slot(root, "killed", lines)
    checkpoint = os.path.join(folder, "CHECKPOINT.TXT")
    kills = 0
    while kills < 3:
        before = read(checkpoint)
        task = subprocess.Popen([app], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A new checkpoint, or the end of the task.
        wait_for("a checkpoint", lambda: task.poll() is not None or read(checkpoint) not in (None, before),
                 timeout=120)
        if task.poll() is not None:
            break
        task.send_signal(signal.SIGKILL)
        task.wait()
        kills += 1
    check(kills == 3, "the task ended before it was killed three times (%d)" % kills)
    task = subprocess.run([app], cwd=folder, timeout=300)
    check(task.returncode == 0, "the resumed task ended with %d" % task.returncode)
    log = read(os.path.join(folder, "stderr.txt"))
    check(log.count("Resumed from a checkpoint at") >= 3, "the task did not go on from its checkpoints:\n" + log)
    want = canonical(tool, lines)
    got = read(os.path.join(folder, "out"))
    check(got == want, "out differs from solve --canonical:\n%s\n---\n%s" % (got, want))
    check(not os.path.exists(checkpoint), "the checkpoint outlived the task")


def refused_line(app, root):
    cases = [("WORK=1 ,a,3,1", 2), ("WORK=9,a,3,1,1", 4), ("work=1,a,3,1", 1)]
    for line, code in cases:
        folder = slot(root, "refused", [units(1)[0], line])
        task = subprocess.run([app], cwd=folder, timeout=120)
        check(task.returncode == code, "%s: ended with %d, not %d" % (line, task.returncode, code))
        log = read(os.path.join(folder, "stderr.txt"))
        check("Fatal error %d: " % code in log and "Refused work line: %s\n" % line in log,
              "%s: no message in stderr.txt:\n%s" % (line, log))


def main():
    app, tool = programs(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        killed_and_resumed(app, tool, root)
        refused_line(app, root)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
