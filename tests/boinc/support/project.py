"""A test double of a BOINC project's web side, on loopback: the master page
that names the scheduler, a scheduler that hands each host the result of its
own (one workunit, one result per host), the downloads of the input files,
and the upload exchange of file_upload_handler. It keeps what it was sent
and what it was told, for the test to look at. Test code only."""
import hashlib
import html
import http.server
import os
import re
import threading
import time

APP = "revstack"
VERSION = 100


def tag(text, name):
    m = re.search(r"<%s>(.*?)</%s>" % (name, name), text, re.S)
    return m.group(1).strip() if m else None


class Project:
    """workunits: {workunit name: input text}; hosts: the authenticators of
    the hosts, each of which gets one result of every workunit, named
    <workunit>_<host's index>."""

    def __init__(self, workunits, hosts, platform, fpops_est=1e11):
        self.inputs = {name + ".in": text.encode() for name, text in workunits.items()}
        self.workunits = list(workunits)
        self.hosts = list(hosts)
        self.platform = platform
        self.fpops_est = fpops_est
        self.stderr = {}  # result name: the task's stderr.txt as reported
        self.uploads = {}  # file name: bytes
        self.reported = {}  # result name: exit status
        self.requests = []  # (method, path)
        self.sent = set()  # the hosts that got their results
        self.lock = threading.Lock()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d/" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    # --- the pages ----------------------------------------------------------

    def master_page(self):
        return ('<html><head><title>Revstack test</title>\n'
                '<link rel="boinc_scheduler" href="%scgi-bin/cgi">\n'
                '</head><body>Revstack (test)</body></html>\n' % self.url)

    def scheduler_reply(self, request):
        auth = tag(request, "authenticator") or ""
        host = self.hosts.index(auth) if auth in self.hosts else -1
        parts = ["<scheduler_reply>", "<scheduler_version>720</scheduler_version>",
                 "<master_url>%s</master_url>" % self.url, "<project_name>Revstack test</project_name>",
                 "<request_delay>1</request_delay>", "<userid>1</userid>", "<user_name>tester</user_name>",
                 "<hostid>%d</hostid>" % (host + 1)]
        with self.lock:
            for block in re.findall(r"<result>(.*?)</result>", request, re.S):
                name = tag(block, "name")
                if name is None:
                    continue
                self.reported[name] = int(tag(block, "exit_status") or 0)
                self.stderr[name] = html.unescape(tag(block, "stderr_out") or "")
                parts.append("<result_ack><name>%s</name></result_ack>" % name)
            wants_work = float(tag(request, "work_req_seconds") or 0) > 0
            if host >= 0 and wants_work and host not in self.sent:
                self.sent.add(host)
                parts.append(self.app())
                parts.extend(self.work(wu, "%s_%d" % (wu, host)) for wu in self.workunits)
        parts.append("</scheduler_reply>")
        return "\n".join(parts) + "\n"

    @staticmethod
    def app():
        return "<app>\n    <name>%s</name>\n    <user_friendly_name>Revstack</user_friendly_name>\n</app>" % APP

    def work(self, wu, result):
        inp = wu + ".in"
        data = self.inputs[inp]
        md5 = hashlib.md5(data).hexdigest()
        out_name = result + "_out"
        return """<file_info>
    <name>{inp}</name>
    <url>{url}download/{inp}</url>
    <md5_cksum>{md5}</md5_cksum>
    <nbytes>{n}</nbytes>
</file_info>
<file_info>
    <name>{out}</name>
    <generated_locally/>
    <upload_when_present/>
    <max_nbytes>1000000</max_nbytes>
    <url>{url}cgi-bin/file_upload_handler</url>
</file_info>
<workunit>
    <name>{wu}</name>
    <app_name>{app}</app_name>
    <version_num>{ver}</version_num>
    <rsc_fpops_est>{fpops}</rsc_fpops_est>
    <rsc_fpops_bound>{bound}</rsc_fpops_bound>
    <rsc_memory_bound>100000000</rsc_memory_bound>
    <rsc_disk_bound>100000000</rsc_disk_bound>
    <file_ref>
        <file_name>{inp}</file_name>
        <open_name>in</open_name>
    </file_ref>
</workunit>
<result>
    <name>{res}</name>
    <wu_name>{wu}</wu_name>
    <platform>{plat}</platform>
    <version_num>{ver}</version_num>
    <report_deadline>{deadline}</report_deadline>
    <file_ref>
        <file_name>{out}</file_name>
        <open_name>out</open_name>
    </file_ref>
</result>""".format(app=APP, inp=inp, url=self.url, md5=md5, n=len(data), out=out_name,
                    wu=wu, ver=VERSION, fpops="%e" % self.fpops_est,
                    bound="%e" % (self.fpops_est * 100), res=result, plat=self.platform,
                    deadline=int(time.time()) + 86400)

    def upload(self, body):
        """The file_upload_handler exchange: a size query, or a file's data
        after its header."""
        head, sep, data = body.partition(b"<data>\n")
        text = head.decode(errors="replace")
        name = tag(text, "get_file_size")
        with self.lock:
            if name is not None:
                size = len(self.uploads.get(html.unescape(name), b""))
                return "<data_server_reply>\n<status>0</status>\n<file_size>%d</file_size>\n" \
                       "</data_server_reply>\n" % size
            info = tag(text, "file_info") or ""
            name = tag(info, "name")
            offset = int(tag(text, "offset") or 0)
            if not sep or name is None:
                return "<data_server_reply>\n<status>-1</status>\n<message>bad request</message>\n" \
                       "</data_server_reply>\n"
            self.uploads[name] = self.uploads.get(name, b"")[:offset] + data
        return "<data_server_reply>\n<status>0</status>\n</data_server_reply>\n"

    # --- HTTP -----------------------------------------------------------------

    def _handler(self):
        project = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def send(self, body, kind="text/xml"):
                data = body if isinstance(body, bytes) else body.encode()
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                with project.lock:
                    project.requests.append(("GET", self.path))
                if self.path in ("/", ""):
                    self.send(project.master_page(), "text/html")
                elif self.path.startswith("/download/") and self.path[10:] in project.inputs:
                    self.send(project.inputs[self.path[10:]], "application/octet-stream")
                else:
                    self.send_error(404)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                with project.lock:
                    project.requests.append(("POST", self.path))
                if self.path.startswith("/cgi-bin/cgi"):
                    self.send(project.scheduler_reply(body.decode(errors="replace")))
                elif self.path.startswith("/cgi-bin/file_upload_handler"):
                    self.send(project.upload(body), "text/plain")
                else:
                    self.send_error(404)

        return Handler
