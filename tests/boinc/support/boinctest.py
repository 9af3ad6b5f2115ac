"""What the BOINC tests share: the programs of the build, the units, waiting
for an event with a bounded timeout, and the skip of a test whose BOINC
parts are not installed."""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77  # ctest's SKIP_RETURN_CODE


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def programs(build):
    """The paths of revstack-boinc and revstack-tool; skips when the
    application was not built (libboinc-app-dev missing)."""
    build = os.path.abspath(build)
    app = os.path.join(build, "revstack-boinc")
    tool = os.path.join(build, "revstack-tool")
    if not os.path.exists(app):
        skip("revstack-boinc was not built: libboinc-app-dev is not installed "
             "(scripts/install-deps.sh installs it)")
    return app, tool


def units(count=None):
    with open(os.path.join(HERE, "units.txt")) as f:
        lines = [line.strip() for line in f if line.strip()]
    return lines if count is None else lines[:count]


def canonical(tool, lines):
    """What solve --canonical prints for the lines: the reference result."""
    return subprocess.run([tool, "solve", "--canonical"], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, check=True, timeout=300).stdout


def wait_for(what, test, timeout=60.0, every=0.05):
    """Waits until test() is true; fails with `what` after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(every)


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except FileNotFoundError:
        return None


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def fresh_folder(root, name):
    path = os.path.join(root, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path
