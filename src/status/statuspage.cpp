/*
 * Serves a read-only web page, a JSON document and a metrics text about the coordinator, drawn
 * from the current status snapshot. StartStatusPageOn binds the port and runs the accept loop on
 * its own thread; accepted connections pass through BoundedPool to PageServer, which reads them
 * through a LimitedStream, and the routes end in Serve. Serve keeps one drawn body per kind under
 * g_drawn_lock and redraws it when the snapshot's sequence differs. The drawing functions work
 * only on the snapshot they are given. StopStatusPage must come before another start, which is
 * refused while a server exists.
 */
#include "status/statuspage.h"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "files/settingkeys.h"
#include "platform/clock.h"
#include "view/logview.h"

namespace {

// Connections served at once, and accepted ones that may wait for a thread;
// beyond both, new connections wait in the kernel's listen queue.
constexpr size_t kPageThreads = 4;
// With 4 connections being served and 16 queued, the accepting thread stays in enqueue with the
// next one until a pool thread takes a job.
constexpr size_t kPageQueued = 16;
// A request with a body is not expected at all; a small one is tolerated.
constexpr size_t kMaxBody = 4096;
// What one request may send in all (request line, headers and body) and how
// long it may take; the library bounds the length of a line only.
constexpr size_t kMaxRequestBytes = 16384;
// Counted from BeginRequest, which runs once the request's first bytes are there, so idle time
// between requests is not charged to it.
constexpr int kRequestMs = 5000;
constexpr int kFirstRequestMs = 3000;  // a new connection's wait for its first byte
constexpr int kKeepAliveMs = 2000;     // and for each further request
// Limits each wait for room to send, not the reply as a whole.
constexpr int kWriteMs = 3000;
constexpr int kRequestsPerConnection = 20;

// Clamped at 0 because poll takes a negative timeout as a wait without end. A deadline that has
// passed thus still gets one immediate check.
int MsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// False on a timeout or when poll itself fails. An error or a hang-up on the socket also counts as
// ready, and the recv or send that follows then reports it.
bool Wait(int sock, short events, int ms) {
  pollfd p{sock, events, 0};
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Leaves ip and port as they were when the socket has no such address. The numeric flags avoid a
// name lookup, which could hold up a page thread.
void Address(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  sockaddr* a = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(sock, a, &length) : getsockname(sock, a, &length)) != 0) return;
  char host[NI_MAXHOST], service[NI_MAXSERV];
  if (getnameinfo(a, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) ==
      0) {
    ip = host;
    port = atoi(service);
  }
}

// A connection's bytes as the library reads them, with a budget of bytes
// and of time for each request: a client that sends without end, or a byte
// now and then, is cut off instead of holding memory or a thread.
class LimitedStream : public httplib::Stream {
 public:
  explicit LimitedStream(int sock) : sock_(sock) {}
  // Must come before the first read of each request: budget_ starts at 0, and read refuses to
  // refill without a budget. Bytes left in buffer_ stay there, since they may already belong to
  // the request now beginning.
  void BeginRequest() {
    budget_ = kMaxRequestBytes;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMs);
  }
  // Bytes in buffer_ have left the kernel, so poll would not report them; they have to be tested
  // first.
  bool is_readable() const override { return begin_ < end_ || Wait(sock_, POLLIN, MsUntil(deadline_)); }
  bool is_writable() const override { return Wait(sock_, POLLOUT, kWriteMs); }
  // Hands out buffer_ and refills it only when it is empty, so many small reads cost one recv. The
  // budget is charged with what recv delivered: of 16384 bytes, four full refills of 4096 leave 0,
  // and the next refill gives -1.
  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      // The deadline is fixed for the whole request, so a client that sends one byte at a time
      // gains no time with each byte.
      if (budget_ == 0 || !Wait(sock_, POLLIN, MsUntil(deadline_))) return -1;
      ssize_t n;
      do {
        n = recv(sock_, buffer_, std::min(sizeof buffer_, budget_), 0);
      } while (n < 0 && errno == EINTR);
      // 0 means that the client has closed its side, a negative value an error; both go to the
      // library unchanged, and buffer_ stays empty.
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
      budget_ -= end_;
    }
    const size_t n = std::min(size, end_ - begin_);
    memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }
  // May send less than size; the return value tells how much went out.
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL turns a write to a client that has gone into an error return. Without it
      // SIGPIPE would by default end the whole program.
      n = send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }
  bool Buffered() const { return begin_ < end_; }

 private:
  // Borrowed: process_and_close_socket closes it after the last use of the stream.
  int sock_;
  size_t budget_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  char buffer_[4096];
  // The unread part of buffer_ runs from begin_ up to, but not including, end_; the two are equal
  // when nothing is left.
  size_t begin_ = 0, end_ = 0;
};

// Set while a request is served when its reply ends the connection.
thread_local bool t_close_after_reply = false;

// The reply ends its connection (the library does not note it by itself).
void EndConnection(httplib::Response& res) {
  res.set_header("Connection", "close");
  // The handlers run on the thread that called process_request, so the connection loop finds the
  // flag there when the call returns.
  t_close_after_reply = true;
}

// The library's server with each connection served through a LimitedStream.
class PageServer : public httplib::Server {
 public:
  // The library listens with a backlog of a few connections; a burst of
  // browsers and scrapers waits in the kernel instead of being dropped.
  void WidenBacklog() { ::listen(svr_sock_.load(), 64); }

 private:
  // Runs on a pool thread and has charge of sock. The loop is left by break or by its count, not
  // by a return, so that the shutdown and close below are reached.
  bool process_and_close_socket(socket_t sock) override {
    LimitedStream stream(sock);
    bool ok = false;
    for (int i = 0; i < kRequestsPerConnection; ++i) {
      // A client may send several requests at once, and the next one may then already sit in the
      // stream's buffer. Polling the socket for it would wait for bytes that have arrived and drop
      // the connection after two seconds.
      if (!stream.Buffered() && !Wait(sock, POLLIN, i == 0 ? kFirstRequestMs : kKeepAliveMs)) break;
      stream.BeginRequest();
      bool closed = false;
      // Pool threads serve one connection after another; a flag left from an earlier one would end
      // this connection after its first reply.
      t_close_after_reply = false;
      // The second argument is true for the last permitted request (i = 19), which makes the
      // library announce the close in its reply.
      ok = process_request(stream, i + 1 == kRequestsPerConnection, closed, [](httplib::Request&) {});
      if (!ok || closed || t_close_after_reply) break;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
  }
};

// httplib's thread pool with a bound on the waiting connections: the thread
// that accepts waits while the queue is full.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool() {
    // Started in the constructor's body, when all members exist, because Work uses the mutex, the
    // conditions and the queue at once.
    for (size_t i = 0; i < kPageThreads; ++i) threads_.emplace_back([this] { Work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Shutdown also ends this wait, so the accepting thread cannot hang on a full queue. The job
    // is then queued beyond the limit and still gets served.
    room_.wait(lock, [this] { return jobs_.size() < kPageQueued || shutdown_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }
  void shutdown() override {
    {
      // The flag changes under the mutex so that a thread between testing its condition and
      // falling asleep cannot miss the wake-up that follows.
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    // Waits until the queue is drained, since Work returns only when it finds no job left. Open
    // connections are bounded by their own time limits.
    for (std::thread& t : threads_) t.join();
  }

 private:
  // Each accepted connection is served and closed, also after shutdown began.
  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        // An empty queue after the wait means that shutdown woke the thread. As long as jobs
        // remain the thread goes on, because a dropped job would leave its socket open.
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      // Runs with the mutex released, so other threads can take and add jobs while this connection
      // is served.
      fn();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool shutdown_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

// A non-null server marks the page as started. The thread uses the server through a plain pointer,
// so it has to be joined before the server is destroyed.
struct Page {
  std::unique_ptr<PageServer> server;
  std::thread thread;
};
Page g_page;  // the main thread's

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

// Has to run before the bind, because the socket options are applied when the listening socket is
// created.
void Configure(httplib::Server& server) {
  // The library owns the returned pool and calls its shutdown when the accept loop ends.
  server.new_task_queue = [] { return new BoundedPool(); };
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would
  // let a second coordinator share the port without a word.
  server.set_socket_options([](socket_t sock) {
    int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  server.set_tcp_nodelay(true);
  // A larger body is refused with 413.
  server.set_payload_max_length(kMaxBody);
  // Only what the library announces in its Keep-Alive header: PageServer
  // keeps to these.
  server.set_keep_alive_timeout(kKeepAliveMs / 1000);
  server.set_keep_alive_max_count(kRequestsPerConnection);
  server.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      // Nothing on the page runs or loads; the style is inline.
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'"},
  });
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // HEAD needs no routes of its own: the library answers it from the Get handlers and leaves out
    // the body.
    if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    // A body the request may carry is not read: the connection ends here.
    EndConnection(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Turns refusals into one plain form, such as "404 Not Found" for an unknown path.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& req, httplib::Response& res) -> httplib::Server::HandlerResponse {
        // The library refuses methods it does not know as a bad request; they
        // are methods this page does not allow.
        if (res.status == 400 && IsToken(req.method) && req.method != "GET" && req.method != "HEAD" &&
            (req.version == "HTTP/1.1" || req.version == "HTTP/1.0")) {
          // Changed before the tests and the text below, so an unknown method such as FOO with a
          // valid version reads "405 Method Not Allowed".
          res.status = 405;
          res.set_header("Allow", "GET, HEAD");
        }
        // After a refused request, what else the client sent means nothing.
        if (res.status != 404) EndConnection(res);
        res.set_content(std::to_string(res.status) + " " + Reason(res.status) + "\n",
                        "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // The exception is not looked at, so its message does not reach the client.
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

// Credit is kept in seconds: 5400 gives 1.5.
double Hours(uint64_t seconds) { return static_cast<double>(seconds) / 3600.0; }

// Fixed notation with the given decimals: 1.5 with 2 gives "1.50". snprintf cuts a text that would
// not fit.
std::string Number(double value, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// Returns the port in use, or -1 when a page already runs or the address cannot be bound. Port 0
// lets the system choose, and the result is how the caller learns the number. g_page has no lock,
// so start and stop belong on the main thread.
int StartStatusPageOn(const std::string& host, int port) {
  if (g_page.server) return -1;
  // Stays local until the bind has succeeded; a failure then discards it and leaves g_page empty
  // for another try.
  auto server = std::make_unique<PageServer>();
  Configure(*server);
  int bound = -1;
  if (port == 0) {
    bound = server->bind_to_any_port(host);
  } else if (port > 0 && port <= 65535 && server->bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) {
    char text[kSettingTextSize + 128];
    snprintf(text, sizeof text, "Status page: cannot listen on %s port %d; the coordinator runs without it\n",
             host.c_str(), port);
    LogPrint(text);
    return -1;
  }
  // Has to follow the bind, since svr_sock_ is not a listening socket before. A second listen only
  // changes the length of its queue.
  server->WidenBacklog();
  g_page.server = std::move(server);
  // The page may answer before the first snapshot exists; Serve replies with 503 until then.
  SetStatusWanted(true);
  httplib::Server* s = g_page.server.get();
  // The thread gets a plain pointer and leaves g_page to the main thread. The server stays in
  // place until StopStatusPage has joined this thread. The wait below ends after 2000 short sleeps
  // at the latest, so a loop that fails to start cannot hang the caller.
  g_page.thread = std::thread([s] { s->listen_after_bind(); });
  // A stop before the library's loop runs would be lost.
  for (int i = 0; i < 2000 && !s->is_running(); ++i) SleepMs(1);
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

// Does nothing when no page runs, so it may be called without a successful start.
void StopStatusPage() {
  if (!g_page.server) return;
  SetStatusWanted(false);
  // The order matters: stop makes the accept loop return, the join waits for it and for the
  // connections still in the pool, and only then may the server be destroyed.
  g_page.server->stop();
  if (g_page.thread.joinable()) g_page.thread.join();
  g_page.server.reset();
  // No request can be in Serve any more. Emptying the bodies makes a later start draw afresh, even
  // if a sequence number should repeat.
  std::lock_guard<std::mutex> lock(g_drawn_lock);
  for (Drawn& d : g_drawn) d = Drawn();
}

namespace {

// t as UTC in a strftime format.
std::string UtcText(time_t t, const char* format) {
  struct tm tm;
  // Page threads may format times at the same moment; gmtime_r fills the caller's own struct,
  // where gmtime would share one among them.
  gmtime_r(&t, &tm);
  // The longest format used in these functions yields 20 characters and the terminator.
  char text[32];
  strftime(text, sizeof text, format, &tm);
  return text;
}

}  // namespace

std::string IsoTime(time_t t) { return UtcText(t, "%Y-%m-%dT%H:%M:%SZ"); }

// Suits both element text and quoted attribute values, since both kinds of quote are replaced: a<b
// becomes a&lt;b.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // A tab is kept, while a line break becomes the replacement character. The cast to unsigned
      // matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative, fall
      // below 0x20 and be replaced.
      default:
        // Control characters are no text a browser shows.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
          out += "&#xFFFD;";
        else
          out += c;
    }
  }
  return out;
}

// Escapes the three characters that the metrics text format reserves inside a quoted label value.
// One pass over the input means that an added backslash is not escaped again.
std::string EscapeLabelValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string StatusJson(const StatusSnapshot& s) {
  using Json = nlohmann::ordered_json;
  // The ordered type writes the keys in the order they are set here; the plain json type would
  // sort them by name.
  Json j;
  j["units"] = {{"total", s.units_total},
                {"free", s.units_free},
                {"held", s.units_held},
                {"done", s.units_done},
                {"withdrawn", s.units_withdrawn}};
  // Set before the loop so that a snapshot without families still gives an empty array and not a
  // missing key; the same holds for volunteers and teams.
  j["families"] = Json::array();
  for (const StatusFamily& f : s.families) {
    j["families"].push_back(
        {{"name", f.name}, {"units", f.units}, {"done", f.done}, {"lowest_flip_count", f.lowest_flip_count}});
  }
  j["volunteers"] = Json::array();
  for (const StatusVolunteer& v : s.volunteers) {
    j["volunteers"].push_back({{"id", v.Id},
                               {"name", v.name},
                               {"team", v.Team},
                               {"hours", Hours(v.Credit)},
                               {"units_done", v.units_done}});
  }
  j["teams"] = Json::array();
  for (const StatusTeam& t : s.teams) {
    j["teams"].push_back({{"name", t.name}, {"volunteers", t.volunteers}, {"hours", Hours(t.Credit)}});
  }
  // Texts go in as they are, because the library does the JSON escaping. EscapeHtml here would
  // show its entities to the reader.
  j["recent_results"] = s.recent_results;
  j["coordinator"] = {{"port", s.port},
                      {"slots", s.slots},
                      {"connections", s.connections},
                      {"started", IsoTime(s.started)},
                      {"conversations", s.conversations}};
  j["generated"] = IsoTime(s.generated);
  // The texts are valid UTF-8 already; replace is only the last guard.
  return j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// Must be called once per name, directly before the samples of that name. The help text goes out
// unescaped, so it must hold no line break or backslash.
void Metric(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Labels come ready made from Label, and empty ones leave out the braces: the name revstack_units
// with state="free" and 12 gives revstack_units{state="free"} 12. Values are unsigned, so a count
// must not be negative when it is cast for this call.
void Sample(std::string& out, const char* name, const std::string& labels, uint64_t value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

std::string Label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
}

}  // namespace

std::string StatusMetrics(const StatusSnapshot& s) {
  std::string out;
  Metric(out, "revstack_units", "gauge", "Work units by the state of their record.");
  Sample(out, "revstack_units", Label("state", "free"), static_cast<uint64_t>(s.units_free));
  Sample(out, "revstack_units", Label("state", "held"), static_cast<uint64_t>(s.units_held));
  Sample(out, "revstack_units", Label("state", "done"), static_cast<uint64_t>(s.units_done));
  Sample(out, "revstack_units", Label("state", "withdrawn"), static_cast<uint64_t>(s.units_withdrawn));
  Metric(out, "revstack_family_units", "gauge", "Work units of each problem family.");
  // Each family metric has a loop of its own, because the format wants all samples of one name
  // together; a single loop over the families would mix the names.
  for (const StatusFamily& f : s.families)
    Sample(out, "revstack_family_units", Label("family", f.name), static_cast<uint64_t>(f.units));
  Metric(out, "revstack_family_done_units", "gauge", "Work units of each problem family that are done.");
  for (const StatusFamily& f : s.families)
    Sample(out, "revstack_family_done_units", Label("family", f.name), static_cast<uint64_t>(f.done));
  Metric(out, "revstack_family_lowest_flip_count", "gauge",
         "The lowest flip count among the records of each problem family.");
  for (const StatusFamily& f : s.families)
    Sample(out, "revstack_family_lowest_flip_count", Label("family", f.name),
           static_cast<uint64_t>(f.lowest_flip_count));
  Metric(out, "revstack_volunteers", "gauge", "Registered volunteers.");
  Sample(out, "revstack_volunteers", "", static_cast<uint64_t>(s.volunteer_count));
  Metric(out, "revstack_credit_seconds_total", "counter",
         "Computing time credited to all volunteers, in seconds.");
  // Whole seconds, unlike the hours of the JSON document and the page.
  Sample(out, "revstack_credit_seconds_total", "", s.credit_seconds);
  Metric(out, "revstack_team_credit_seconds_total", "counter",
         "Computing time credited to the volunteers of each team, in seconds (the top 100 teams).");
  // Every team name makes a time series of its own in the system that collects these, so their
  // number is capped. The help text above states the limit in words and has to change together
  // with kStatusTopVolunteers.
  for (size_t i = 0; i < s.teams.size() && i < kStatusTopVolunteers; ++i)
    Sample(out, "revstack_team_credit_seconds_total", Label("team", s.teams[i].name), s.teams[i].Credit);
  Metric(out, "revstack_connections", "gauge", "Volunteer connections open now.");
  Sample(out, "revstack_connections", "", static_cast<uint64_t>(s.connections));
  Metric(out, "revstack_connection_slots", "gauge", "Volunteer connections the coordinator serves at once.");
  Sample(out, "revstack_connection_slots", "", static_cast<uint64_t>(s.slots));
  Metric(out, "revstack_conversations_total", "counter", "Volunteer connections accepted since the start.");
  Sample(out, "revstack_conversations_total", "", s.conversations);
  Metric(out, "revstack_results_received_total", "counter", "Result lines in WORKDONE.TXT.");
  Sample(out, "revstack_results_received_total", "", s.results_received);
  Metric(out, "revstack_start_time_seconds", "gauge",
         "When the coordinator began to listen, in seconds since the epoch.");
  Sample(out, "revstack_start_time_seconds", "", static_cast<uint64_t>(s.started));
  Metric(out, "revstack_status_generated_timestamp_seconds", "gauge",
         "When these figures were counted, in seconds since the epoch.");
  Sample(out, "revstack_status_generated_timestamp_seconds", "", static_cast<uint64_t>(s.generated));
  return out;
}

namespace {

// 1, 2 or 5 times a power of ten, at least n.
uint32_t NiceCeiling(uint32_t n) {
  uint64_t step = 1;
  for (;;) {
    // Tries 1, 2, 5, 10, 20, 50 and so on: for n = 37 the first five are too small and 50 is
    // returned. The 64-bit step keeps the products from wrapping during the search.
    for (uint64_t m : {1, 2, 5}) {
      if (step * m >= n) return static_cast<uint32_t>(step * m);
    }
    step *= 10;
  }
}

// The minutes are fixed text, as each bar stands for a whole hour.
std::string HourLabel(time_t t) { return UtcText(t, "%H:00"); }

// Builds the bar chart as inline SVG, the oldest hour at the left. The plot area lies between y =
// 12 at the top and y = 172 at the base line.
std::string Chart(const StatusSnapshot& s) {
  constexpr int kBar = 16, kGap = 4, kLeft = 44, kTop = 12, kHeight = 160, kBottom = 34;
  // For 48 hours this is 44 + 48 * 20 + 8 = 1012.
  constexpr int kWidth = kLeft + kStatusHours * (kBar + kGap) + 8;
  uint32_t most = 0, total = 0;
  for (uint32_t n : s.results_per_hour) {
    most = std::max(most, n);
    total += n;
  }
  // At least 1, because the bar heights are divided by it; hours without any results thus draw an
  // empty chart with an axis up to 1.
  const uint32_t top = NiceCeiling(std::max<uint32_t>(most, 1));
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + std::to_string(kTop + kHeight + kBottom) + "\" viewBox=\"0 0 " +
         std::to_string(kWidth) + " " + std::to_string(kTop + kHeight + kBottom) +
         "\" role=\"img\" aria-labelledby=\"chart-title\">\n";
  // The number of hours is fixed text here and has to change together with kStatusHours.
  out +=
      "<title id=\"chart-title\">Results received per hour over the last 48 hours: " + std::to_string(total) +
      " in all</title>\n";
  for (int g = 0; g <= 2; ++g) {
    // SVG counts y downwards, so the three lines for 0, half and full scale lie at 172, 92 and 12.
    const int y = kTop + kHeight - g * kHeight / 2;
    out += "<line class=\"grid\" x1=\"" + std::to_string(kLeft - 4) + "\" y1=\"" + std::to_string(y) +
           "\" x2=\"" + std::to_string(kWidth - 4) + "\" y2=\"" + std::to_string(y) + "\"/>";
    // One decimal is shown only when half the scale is not whole: a top of 5 gives 0, 2.5 and 5, a
    // top of 10 gives 0, 5 and 10.
    out += "<text class=\"axis\" x=\"" + std::to_string(kLeft - 8) + "\" y=\"" + std::to_string(y + 4) +
           "\" text-anchor=\"end\">" + Number(top * g / 2.0, (top * g) % 2 == 0 ? 0 : 1) + "</text>\n";
  }
  for (int i = 0; i < kStatusHours; ++i) {
    const uint32_t n = s.results_per_hour[i];
    // The last bar is chart_last_hour itself, and each bar to its left lies 3600 seconds earlier.
    const time_t hour = s.chart_last_hour - static_cast<time_t>(kStatusHours - 1 - i) * 3600;
    const int x = kLeft + i * (kBar + kGap);
    // With n = 30 and a top of 50 the bar is 96 high and starts at y = 76. The product is made in
    // 64 bits, since n * 160 would pass 32 bits from about 26.8 million results on.
    const int h = static_cast<int>(static_cast<uint64_t>(n) * kHeight / top);
    out += "<rect class=\"bar\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kTop + kHeight - h) +
           "\" width=\"" + std::to_string(kBar) + "\" height=\"" + std::to_string(h) + "\"><title>" +
           HourLabel(hour) + " UTC: " + std::to_string(n) + (n == 1 ? " result" : " results") +
           "</title></rect>";
    // Labels every sixth bar (i = 5, 11, 17 and so on) to keep the texts apart. The second test
    // labels the newest bar even when the number of hours is no multiple of six.
    if (i % 6 == 5 || i == kStatusHours - 1) {
      out += "<text class=\"axis\" x=\"" + std::to_string(x + kBar / 2) + "\" y=\"" +
             std::to_string(kTop + kHeight + 16) + "\" text-anchor=\"middle\">" + HourLabel(hour) + "</text>";
    }
    out += '\n';
  }
  out += "<text class=\"axis\" x=\"" + std::to_string(kWidth - 8) + "\" y=\"" +
         std::to_string(kTop + kHeight + 31) + "\" text-anchor=\"end\">hour of the day, UTC</text>\n";
  out += "</svg>\n";
  return out;
}

// Value and label go in unescaped, so only numbers and fixed texts may be passed.
void Tile(std::string& out, const std::string& value, const char* label) {
  out += "<div class=\"tile\"><b>" + value + "</b><span>" + label + "</span></div>\n";
}

// Has to stay inside the page: the Content-Security-Policy set in Configure admits inline styles
// and blocks an outside sheet, font or image. The class names are those written by Chart, Tile and
// StatusHtml.
const char kStyle[] = R"(
body { font: 15px/1.45 system-ui, sans-serif; margin: 24px auto; max-width: 1000px; padding: 0 16px;
  color: #1d2330; background: #f6f7f9; }
h1 { font-size: 26px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; }
.meta { color: #5a6272; margin: 0 0 16px; }
.tiles { display: flex; flex-wrap: wrap; gap: 10px; }
.tile { background: #fff; border: 1px solid #dde1e7; border-radius: 6px; padding: 10px 14px; min-width: 118px; }
.tile b { display: block; font-size: 22px; }
.tile span { color: #5a6272; font-size: 13px; }
table { border-collapse: collapse; width: 100%; background: #fff; border: 1px solid #dde1e7; }
th, td { text-align: left; padding: 5px 10px; border-bottom: 1px solid #eceff3; }
th { background: #eef1f5; font-weight: 600; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
.progress { background: #e3e7ed; border-radius: 3px; height: 10px; width: 160px; }
.progress div { background: #3c7d4e; height: 10px; border-radius: 3px; }
.chart { background: #fff; border: 1px solid #dde1e7; border-radius: 6px; max-width: 100%; height: auto; }
.chart .bar { fill: #c0392b; }
.chart .grid { stroke: #e3e7ed; }
.chart .axis { fill: #5a6272; font-size: 11px; }
ol.results { background: #fff; border: 1px solid #dde1e7; padding: 8px 8px 8px 44px; margin: 0;
  font: 13px/1.5 ui-monospace, monospace; overflow-wrap: anywhere; }
.empty { color: #5a6272; }
)";

}  // namespace

// Family, volunteer and team names and result lines pass through EscapeHtml, and a new text field
// has to do the same. Numbers and times go in directly.
std::string StatusHtml(const StatusSnapshot& s) {
  std::string out;
  out.reserve(16384);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Reloads without a script, which the page's Content-Security-Policy would block. The 30 seconds
  // are repeated in the text under the heading.
  out += "<meta http-equiv=\"refresh\" content=\"30\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>Revstack coordinator</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  out += "<h1>Revstack coordinator</h1>\n";
  out += "<p class=\"meta\">Figures of " + IsoTime(s.generated) + " &middot; listening on port " +
         std::to_string(s.port) + " since " + IsoTime(s.started) +
         " &middot; this page refreshes every 30 seconds</p>\n";

  out += "<div class=\"tiles\">\n";
  Tile(out, std::to_string(s.units_total), "units");
  Tile(out, std::to_string(s.units_free), "free");
  Tile(out, std::to_string(s.units_held), "held");
  Tile(out, std::to_string(s.units_done), "done");
  Tile(out, std::to_string(s.units_withdrawn), "withdrawn");
  Tile(out, std::to_string(s.volunteer_count), "volunteers");
  Tile(out, Number(Hours(s.credit_seconds), 1), "hours credited");
  Tile(out, std::to_string(s.connections) + " / " + std::to_string(s.slots), "connections open");
  Tile(out, std::to_string(s.conversations), "conversations");
  Tile(out, std::to_string(s.results_received), "results received");
  out += "</div>\n";

  out += "<h2>Results per hour</h2>\n" + Chart(s);

  out += "<h2>Families</h2>\n";
  if (s.families.empty()) {
    out += "<p class=\"empty\">No work units.</p>\n";
  } else {
    out +=
        "<table>\n<tr><th>Family</th><th class=\"n\">Units</th><th class=\"n\">Done</th><th>Progress</th>"
        "<th class=\"n\">Lowest flip count</th></tr>\n";
    for (const StatusFamily& f : s.families) {
      // Rounded down, so a full bar means that every unit is done: 199 of 200 gives 99. A family
      // without units gives 0 instead of a division by zero, and 100LL makes the product at least
      // 64 bits wide.
      const int percent = f.units > 0 ? static_cast<int>(100LL * f.done / f.units) : 0;
      out += "<tr><td>" + EscapeHtml(f.name) + "</td><td class=\"n\">" + std::to_string(f.units) +
             "</td><td class=\"n\">" + std::to_string(f.done) +
             "</td><td><div class=\"progress\"><div style=\"width:" + std::to_string(percent) +
             "%\"></div></div></td><td class=\"n\">" + std::to_string(f.lowest_flip_count) + "</td></tr>\n";
    }
    out += "</table>\n";
  }

  out += "<h2>Top volunteers</h2>\n";
  if (s.volunteers.empty()) {
    out += "<p class=\"empty\">No volunteers yet.</p>\n";
  } else {
    out +=
        "<table>\n<tr><th class=\"n\">#</th><th class=\"n\">ID</th><th>Name</th><th>Team</th>"
        "<th class=\"n\">Hours</th><th class=\"n\">Units done</th></tr>\n";
    // The rank is the place in the snapshot's list, which is shown in the order it comes; equal
    // hours still get different ranks.
    int rank = 0;
    for (const StatusVolunteer& v : s.volunteers) {
      out += "<tr><td class=\"n\">" + std::to_string(++rank) + "</td><td class=\"n\">" +
             std::to_string(v.Id) + "</td><td>" + EscapeHtml(v.name) + "</td><td>" + EscapeHtml(v.Team) +
             "</td><td class=\"n\">" + Number(Hours(v.Credit), 2) + "</td><td class=\"n\">" +
             std::to_string(v.units_done) + "</td></tr>\n";
    }
    out += "</table>\n";
  }

  out += "<h2>Teams</h2>\n";
  if (s.teams.empty()) {
    out += "<p class=\"empty\">No teams yet.</p>\n";
  } else {
    out += "<table>\n<tr><th>Team</th><th class=\"n\">Volunteers</th><th class=\"n\">Hours</th></tr>\n";
    // Lists every team in the snapshot, without the cap that StatusMetrics applies.
    for (const StatusTeam& t : s.teams) {
      out += "<tr><td>" + EscapeHtml(t.name) + "</td><td class=\"n\">" + std::to_string(t.volunteers) +
             "</td><td class=\"n\">" + Number(Hours(t.Credit), 2) + "</td></tr>\n";
    }
    out += "</table>\n";
  }

  out += "<h2>Recent results</h2>\n";
  if (s.recent_results.empty()) {
    out += "<p class=\"empty\">No results yet.</p>\n";
  } else {
    out += "<ol class=\"results\">\n";
    // The numbers before the lines come from the ordered list itself and follow the snapshot's
    // order.
    for (const std::string& line : s.recent_results) out += "<li>" + EscapeHtml(line) + "</li>\n";
    out += "</ol>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}
