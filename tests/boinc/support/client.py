"""One volunteer's host: a data folder for Debian's real BOINC client,
attached to the test project and set up for the anonymous platform with
dist/boinc's layout, and the client itself run as the unprivileged user
nobody. Test code only."""
import glob
import os
import pwd
import re
import signal
import subprocess

from boinctest import HERE, check, wait_for

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
PASSWORD = "rpc-secret"

CC_CONFIG = """<cc_config>
  <log_flags>
    <task>1</task>
    <file_xfer>1</file_xfer>
    <sched_ops>1</sched_ops>
    <checkpoint_debug>1</checkpoint_debug>
  </log_flags>
  <options>
    <dont_contact_ref_site>1</dont_contact_ref_site>
    <no_info_fetch>1</no_info_fetch>
    <skip_cpu_benchmarks>1</skip_cpu_benchmarks>
    <ncpus>1</ncpus>
    <no_gpus>1</no_gpus>
    <report_results_immediately>1</report_results_immediately>
  </options>
</cc_config>
"""

# suspend_cpu_usage 0: the client would otherwise pause its tasks while
# other processes keep the processor busy; disk_interval: the checkpoint
# period it gives the application.
PREFERENCES = """<global_preferences>
  <run_if_user_active>1</run_if_user_active>
  <suspend_cpu_usage>0</suspend_cpu_usage>
  <cpu_usage_limit>100</cpu_usage_limit>
  <max_ncpus_pct>100</max_ncpus_pct>
  <disk_interval>1</disk_interval>
  <work_buf_min_days>0.001</work_buf_min_days>
  <work_buf_additional_days>0</work_buf_additional_days>
</global_preferences>
"""


# No display: the client would watch it for the user's activity.
CLIENT_ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}


class Host:
    def __init__(self, folder, authenticator, project, program, rpc_port):
        self.dir = folder
        self.project = project
        self.port = rpc_port
        self.client = None
        self.log = os.path.join(folder, "client.log")
        self.project_dir = os.path.join(folder, "projects", "127.0.0.1_%d" % project.port)
        subprocess.run([os.path.join(SOURCE, "dist", "boinc", "make-app-version.sh"), "--anonymous", program,
                        self.project_dir], check=True)
        files = {
            "account_127.0.0.1_%d.xml" % project.port:
                "<account>\n<master_url>%s</master_url>\n<authenticator>%s</authenticator>\n</account>\n"
                % (project.url, authenticator),
            "cc_config.xml": CC_CONFIG,
            "global_prefs_override.xml": PREFERENCES,
            "gui_rpc_auth.cfg": PASSWORD + "\n",
        }
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        nobody = pwd.getpwnam("nobody")
        for top, dirs, names in os.walk(folder):
            for name in [top] + [os.path.join(top, n) for n in dirs + names]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)

    def start(self):
        check(self.client is None or self.client.poll() is not None, "the client runs already")
        log = open(self.log, "a")
        self.client = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "boinc", "--dir", self.dir,
             "--exit_when_idle", "--allow_multiple_clients", "--gui_rpc_port", str(self.port), "--no_gpus",
             "--skip_cpu_benchmarks"], stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=CLIENT_ENV)
        log.close()

    def wait_end(self, timeout):
        try:
            return self.client.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the client did not end within %d s; its log:\n%s" % (timeout, self.tail()))

    def kill(self):
        if self.client is not None and self.client.poll() is None:
            self.client.send_signal(signal.SIGKILL)
            self.client.wait()

    def stop_all(self):
        self.kill()
        for pid in self.app_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def tail(self):
        with open(self.log, errors="replace") as f:
            return f.read()[-4000:]

    def command(self, *args):
        return subprocess.run(["boinccmd", "--host", "127.0.0.1:%d" % self.port, "--passwd", PASSWORD] + list(args),
                              capture_output=True, text=True, timeout=30).stdout

    def task_state(self, result):
        """The active task state the client tells for the result, or None."""
        text = self.command("--get_tasks")
        for block in re.split(r"\n\d+\) -+\n", text):
            if re.search(r"^\s*name: %s$" % re.escape(result), block, re.M):
                m = re.search(r"active_task_state: (\S+)", block)
                return m.group(1) if m else None
        return None

    def task(self, result, action):
        self.command("--task", self.project.url, result, action)

    def app_pids(self):
        """The application's processes, found by their slot folders."""
        pids = []
        slots = os.path.join(self.dir, "slots") + "/"
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink("/proc/%s/cwd" % entry).startswith(slots):
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def checkpoint_of(self, name):
        """The slot folder whose checkpoint belongs to the unit named name."""
        for path in glob.glob(os.path.join(self.dir, "slots", "*", "CHECKPOINT.TXT")):
            try:
                with open(path) as f:
                    if ",%s," % name in f.readline():
                        return os.path.dirname(path)
            except OSError:
                pass
        return None


def thread_states(pid):
    """The scheduler states (R, S, T, ...) of the process's threads."""
    states = []
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
            states.append(f.read().rsplit(")", 1)[1].split()[0])
    return states


def mapped_libraries(pid):
    with open("/proc/%d/maps" % pid) as f:
        return {line.split()[-1] for line in f if "libboinc" in line}


def wait_for_exit(pids, what, timeout):
    wait_for(what, lambda: not any(os.path.exists("/proc/%d" % p) for p in pids), timeout)
