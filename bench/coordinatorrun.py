"""A coordinator (revstackd) on loopback for the benchmark scripts."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def connect(port, source, timeout=30):
    """A connection to the coordinator on 127.0.0.1 from the source address."""
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


class Call:
    """A conversation in lines: ask sends a line and gives the reply line,
    or "<closed>" when the coordinator closed first."""

    def __init__(self, port, source, timeout=30):
        self.sock = connect(port, source, timeout)
        self.buffer = b""

    def ask(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                return "<closed>"
            self.buffer += chunk
        reply, self.buffer = self.buffer.split(b"\n", 1)
        return reply.decode("latin-1")

    def close(self):
        try:
            self.sock.sendall(b"END\n")
        except OSError:
            pass
        self.sock.close()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Coordinator:
    """Copies the programs into a fresh folder (a rebuild meanwhile changes
    nothing), makes a work database with make-db's arguments and starts the
    coordinator in its own folder on a free port, with its default settings
    and the extra lines given."""

    def __init__(self, build, make_db_args, extra=""):
        self.root = tempfile.mkdtemp(prefix="revstack-bench.")
        self.daemon = shutil.copy2(os.path.join(build, "revstackd"), self.root)
        self.tool = shutil.copy2(os.path.join(build, "revstack-tool"), self.root)
        self.folder = os.path.join(self.root, "coordinator")
        os.makedirs(self.folder)
        self.port = free_port()
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.root, "config"))
        subprocess.run([self.tool, "make-db"] + make_db_args, cwd=self.folder, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.folder, "REVSTACK.INI"), "w", newline="") as f:
            f.write("Server=1\r\nServerPort=%d\r\nStatusPort=-1\r\nServerHost=127.0.0.1\r\n"
                    "UserName=Coordinator\r\nAutoInstall=1\r\nTrayIcon=0\r\nRanges=0\r\nPriority=9\r\n%s"
                    % (self.port, extra))
        self.process = self.start(self.folder)
        log = os.path.join(self.folder, "stdout.log")
        deadline = time.time() + 20
        while "Waiting for data" not in open(log, errors="replace").read():
            if time.time() > deadline:
                sys.exit("the coordinator did not start")
            time.sleep(0.05)

    def start(self, folder):
        """Starts revstackd in a folder, its output in the folder's stdout.log."""
        log = open(os.path.join(folder, "stdout.log"), "ab")
        return subprocess.Popen([self.daemon, "-W", folder], stdout=log, stderr=log, env=self.env, cwd=folder)

    def stop(self, keep=False):
        self.process.terminate()
        self.process.wait()
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)
