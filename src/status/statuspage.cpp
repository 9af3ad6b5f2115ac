#include "status/statuspage.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "files/settingkeys.h"
#include "platform/clock.h"
#include "status/pagegate.h"
#include "view/logview.h"

namespace {

// A request with a body is not expected at all; a small one is tolerated.
constexpr size_t kMaxBody = 4096;
// The library's own limits, on the connections the gate relays to it.
constexpr int kReadMs = 500;
constexpr int kWriteMs = 3000;

// The library behind the gate, listening on a socket in a folder of its own
// (mode 0700), so that no other user on this machine reaches it past the gate.
struct Page {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string folder;
  std::string socket_path;
};
Page g_page;  // the main thread's

// Set while a request is served when its reply ends the connection.
thread_local bool t_close_after_reply = false;

// The reply ends its connection.
void EndConnection(httplib::Response& res) {
  res.set_header("Connection", "close");
  // The handlers run on the thread that called process_request, so the connection loop finds the
  // flag there when the call returns.
  t_close_after_reply = true;
}

// The bodies of the latest snapshot, drawn once and served to every request.
enum Kind { kJson, kHtml, kMetrics, kKinds };
// Sequence is that of the snapshot the body was drawn from. An empty body counts as not drawn
// whatever the sequence says, which covers the state at the start and after StopStatusPage.
struct Drawn {
  uint64_t sequence = 0;
  std::string body;
};
std::mutex g_drawn_lock;
Drawn g_drawn[kKinds];  // guarded by g_drawn_lock

// Indexed by Kind, so the order must follow the enum.
const char* const kTypes[kKinds] = {"application/json", "text/html; charset=utf-8",
                                    "text/plain; version=0.0.4; charset=utf-8"};

void Serve(Kind kind, httplib::Response& res) {
  // The shared pointer keeps this snapshot alive until the reply is made, even when a newer one
  // takes its place meanwhile.
  std::shared_ptr<const StatusSnapshot> s = CurrentStatusSnapshot();
  if (!s) {
    res.status = 503;
    res.set_header("Retry-After", "1");
    res.set_content("The coordinator is not serving yet.\n", "text/plain; charset=utf-8");
    return;
  }
  std::string body;
  {
    // Drawing happens under the lock: when several requests meet a new snapshot at once, one draws
    // it and the others wait and reuse the body.
    std::lock_guard<std::mutex> lock(g_drawn_lock);
    Drawn& drawn = g_drawn[kind];
    // Tests for a different sequence, not a higher one, so the body always matches the snapshot
    // this request took.
    if (drawn.sequence != s->sequence || drawn.body.empty()) {
      drawn.body = kind == kJson ? StatusJson(*s) : kind == kHtml ? StatusHtml(*s) : StatusMetrics(*s);
      drawn.sequence = s->sequence;
    }
    // Copied while the lock is held, because another request may redraw the stored body as soon as
    // it is released.
    body = drawn.body;
  }
  res.set_content(body, kTypes[kind]);
}

// The words after the number in the error handler's text; a code not listed here reads as "Error".
const char* Reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

// Narrower than HTTP's own rule for a method name, which also admits digits and some punctuation.
// A request line that starts with such characters stays a bad request.
bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_')) return false;
  }
  return true;
}

void Configure(httplib::Server& server) {
  // One library thread for each of the gate's relays, so a relayed
  // connection never waits for one.
  server.new_task_queue = [] { return new httplib::ThreadPool(kPageRelays); };
  server.set_address_family(AF_UNIX);
  server.set_payload_max_length(kMaxBody);
  // A body that trickles in after its head: each read waits this long at most.
  server.set_read_timeout(std::chrono::milliseconds(kReadMs));
  server.set_write_timeout(std::chrono::milliseconds(kWriteMs));
  // One request per connection: every request passes the gate's limits, and
  // a refused one ends its connection at once.
  server.set_keep_alive_max_count(1);
  server.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      // Nothing on the page runs or loads; the style is inline.
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'"},
  });
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    // A body the request may carry is not read: the connection ends here.
    EndConnection(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& req, httplib::Response& res) -> httplib::Server::HandlerResponse {
        // The library refuses methods it does not know as a bad request; they
        // are methods this page does not allow.
        if (res.status == 400 && IsToken(req.method) && req.method != "GET" && req.method != "HEAD" &&
            (req.version == "HTTP/1.1" || req.version == "HTTP/1.0")) {
          res.status = 405;
          res.set_header("Allow", "GET, HEAD");
        }
        // After a refused request, what else the client sent means nothing.
        if (res.status != 404) EndConnection(res);
        res.set_content(std::to_string(res.status) + " " + Reason(res.status) + "\n",
                        "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("500 Internal Server Error\n", "text/plain; charset=utf-8");
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { Serve(kHtml, res); });
  server.Get("/status.json", [](const httplib::Request&, httplib::Response& res) { Serve(kJson, res); });
  server.Get("/metrics", [](const httplib::Request&, httplib::Response& res) { Serve(kMetrics, res); });
}

// An IPv6 address holds colons that would run into the port: ::1 with port 8080 has to read
// [::1]:8080.
std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A private folder for the library's socket, below TMPDIR or /tmp.
bool MakeSocketFolder(Page* page) {
  const char* tmp = getenv("TMPDIR");
  for (std::string base : {std::string(tmp != nullptr && tmp[0] == '/' ? tmp : ""), std::string("/tmp")}) {
    if (base.empty()) continue;
    std::string folder = base + "/revstack-page-XXXXXX";
    // The socket's whole path must fit in a socket address.
    if (folder.size() + sizeof "/page" > 100) continue;
    if (mkdtemp(folder.data()) == nullptr) continue;
    page->folder = folder;
    page->socket_path = folder + "/page";
    return true;
  }
  return false;
}

void RemoveSocketFolder(Page* page) {
  if (page->folder.empty()) return;
  unlink(page->socket_path.c_str());
  rmdir(page->folder.c_str());
  page->folder.clear();
  page->socket_path.clear();
}

}  // namespace

int StartStatusPageOn(const std::string& host, int port) {
  if (g_page.server) return -1;
  const int bound = OpenPageGate(host, port);
  if (bound <= 0) {
    char text[kSettingTextSize + 128];
    snprintf(text, sizeof text, "Status page: cannot listen on %s port %d; the coordinator runs without it\n",
             host.c_str(), port);
    LogPrint(text);
    return -1;
  }
  auto server = std::make_unique<httplib::Server>();
  Configure(*server);
  if (!MakeSocketFolder(&g_page) || !server->bind_to_port(g_page.socket_path, 80)) {
    ClosePageGate();
    RemoveSocketFolder(&g_page);
    LogPrint("Status page: cannot make its private socket; the coordinator runs without it\n");
    return -1;
  }
  g_page.server = std::move(server);
  SetStatusWanted(true);
  httplib::Server* s = g_page.server.get();
  g_page.thread = std::thread([s] { s->listen_after_bind(); });
  // A stop before the library's loop runs would be lost.
  for (int i = 0; i < 2000 && !s->is_running(); ++i) SleepMs(1);
  StartPageGate(g_page.socket_path);
  char text[kSettingTextSize + 64];
  snprintf(text, sizeof text, "Status page: http://%s:%d/\n", UrlHost(host).c_str(), bound);
  LogPrint(text);
  return bound;
}

// A negative StatusPort switches the page off and gives 0, which differs from the -1 of a failed
// start. A setting of 0 is passed on and asks for any free port.
int StartStatusPage() {
  const int32_t port = ReadSettingInt("StatusPort");
  if (port < 0) return 0;
  char host[kSettingTextSize];
  ReadSettingText("StatusHost", host, sizeof host);
  return StartStatusPageOn(host, port);
}

void StopStatusPage() {
  if (!g_page.server) return;
  SetStatusWanted(false);
  // The gate first: its relays end their connections, and the library's
  // threads are free to see the stop.
  ClosePageGate();
  g_page.server->stop();
  if (g_page.thread.joinable()) g_page.thread.join();
  g_page.server.reset();
  RemoveSocketFolder(&g_page);
  std::lock_guard<std::mutex> lock(g_drawn_lock);
  for (Drawn& d : g_drawn) d = Drawn();
}
