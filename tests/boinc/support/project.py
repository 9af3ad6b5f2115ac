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
    """hosts: {authenticator: result name}; one workunit of the input text."""

    def __init__(self, root, wu_name, input_text, hosts, platform, fpops_est=1e11):
        self.root = root
        self.wu_name = wu_name
        self.input_name = wu_name + ".in"
        self.input = input_text.encode()
        self.hosts = dict(hosts)
        self.platform = platform
        self.fpops_est = fpops_est
        self.uploads = {}  # file name: bytes
        self.reported = {}  # result name: exit status
        self.requests = []  # (method, path)
        self.sent = set()  # result names handed out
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
        parts = ["<scheduler_reply>", "<scheduler_version>720</scheduler_version>",
                 "<master_url>%s</master_url>" % self.url, "<project_name>Revstack test</project_name>",
                 "<request_delay>1</request_delay>", "<userid>1</userid>", "<user_name>tester</user_name>",
                 "<hostid>%d</hostid>" % (1 + sorted(self.hosts).index(auth) if auth in self.hosts else 0)]
        with self.lock:
            for block in re.findall(r"<result>(.*?)</result>", request, re.S):
                name = tag(block, "name")
                if name is None:
                    continue
                self.reported[name] = int(tag(block, "exit_status") or 0)
                parts.append("<result_ack><name>%s</name></result_ack>" % name)
            result = self.hosts.get(auth)
            wants_work = float(tag(request, "work_req_seconds") or 0) > 0 or \
                float(tag(request, "req_secs") or 0) > 0
            sent = result is None or result in self.sent
            if wants_work and not sent:
                self.sent.add(result)
                parts.append(self.work(result))
        parts.append("</scheduler_reply>")
        return "\n".join(parts) + "\n"

    def work(self, result):
        md5 = hashlib.md5(self.input).hexdigest()
        out_name = result + "_out"
        return """<app>
    <name>{app}</name>
    <user_friendly_name>Revstack</user_friendly_name>
</app>
<file_info>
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
</result>""".format(app=APP, inp=self.input_name, url=self.url, md5=md5, n=len(self.input), out=out_name,
                    wu=self.wu_name, ver=VERSION, fpops="%e" % self.fpops_est,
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
                elif self.path == "/download/" + project.input_name:
                    self.send(project.input, "application/octet-stream")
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
