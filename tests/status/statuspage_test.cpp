// The coordinator's status page over loopback: a real listener with a
// prepared work database, user registry and results log, volunteers that
// register, claim and deliver over the protocol, and HTTP requests sent as
// raw bytes.
// Runs under ThreadSanitizer.
#include "status/statuspage.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "client/scheduler.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "server/listener.h"
#include "server/statussnapshot.h"
#include "support/loopback.h"
#include "support/recordingfrontend.h"
#include "support/serverfolder.h"
#include "support/text.h"
#include "support/waitfor.h"
#include "util/fields.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Reply {
  int status = 0;  // 0: no reply
  std::string head;
  std::string body;
  // Finds a header whatever its letter case. The search runs on a lowered copy, but the value is
  // cut from the original; lowering keeps the length, so positions agree. The CR LF in front of
  // the key ties the match to the start of a line: asking for "Type" does not find "Content-Type".
  std::string Header(const std::string& name) const {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::string key = "\r\n" + name + ": ";
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    // The last header has no CR LF behind it, as head ends before the blank line. end is then
    // npos, the length comes out huge, and substr stops at the end of head.
    size_t end = head.find("\r\n", at + key.size());
    return head.substr(at + key.size(), end - at - key.size());
  }
};

// Sends the bytes as they are and reads the reply until the server closes.
Reply Exchange(int port, const std::string& request) {
  Reply reply;
  int sock = ConnectLoopback(port);
  if (sock < 0) return reply;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that would
  // end the test program. The result is not looked at, because the server may refuse an oversized
  // request before all of it is sent; what counts is the reply.
  send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    // The 10 seconds apply to each wait for more bytes, not to the whole reply. After a timeout,
    // whatever has arrived is still examined below.
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[65536];
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(sock);
  size_t end = data.find("\r\n\r\n");
  // Without a full HTTP/1.1 head the reply keeps status 0, the same as when no connection was
  // made.
  if (data.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  // The code starts at position 9, behind "HTTP/1.1 ", and atoi stops at the blank after it: "200
  // OK" gives 200.
  reply.status = atoi(data.c_str() + 9);
  reply.head = data.substr(0, end);
  reply.body = data.substr(end + 4);
  return reply;
}

// "Connection: close" is needed because Exchange reads until the server closes. On a connection
// kept open it would sit out a timeout after the reply was complete.
Reply Request(int port, const std::string& method, const std::string& path) {
  return Exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The user record as a registry file holds it.
UserRecord User(const std::string& pass, uint32_t credit, const std::string& name, const std::string& mail,
                const std::string& team) {
  UserRecord u;
  // The record goes to disk byte for byte, so the rest of each field and any padding are set to
  // zero first.
  memset(&u, 0, sizeof u);
  CopyField(u.Pass, sizeof u.Pass, pass.c_str());
  u.Credit = credit;
  CopyField(u.User, sizeof u.User, name.c_str());
  CopyField(u.Mail, sizeof u.Mail, mail.c_str());
  CopyField(u.Team, sizeof u.Team, team.c_str());
  return u;
}

// All units share one stack; the tests tell them apart by name, flip count and owner.
const std::vector<int> kStack = {2, 1, 4, 3, 5};
// Markup that would leave a visible mark in the document if a page ever inserted it unescaped.
const std::string kHostileName = "<script>document.body.dataset.owned=1</script>";
// A hex escape runs on as long as hex digits follow. It ends correctly here because 'q' is not
// one.
const std::string kLatin1Team = "\xC9quipe";          // "Équipe" in Latin-1
const std::string kLatin1TeamUtf8 = "\xC3\x89quipe";  // the same as UTF-8
// Holds both characters, backslash and quote, that need a backslash of their own in a metrics
// label.
const std::string kQuotedTeam = "back\\slash \"quoted\"";
// Texts that must never show on any page.
const std::vector<std::string> kSecrets = {"ann-secret", "ann@example.org",  "bob-secret", "bob@example.org",
                                           "pw-hostile", "evil@example.org", "pw-latin"};

class StatusPageTest : public ServerFolderTest {
 protected:
  // The files are written before the coordinator starts, so that it begins with these records. The
  // page starts last, and the tests begin once a first snapshot has been published.
  void SetUp() override {
    ServerFolderTest::SetUp();
    // The snapshot follows the real tick count: once a second at most.
    InstallFakeClock(nullptr);
    const time_t now = WallTime();
    // A unit's number is its position here, from 0: Small-2 is 1, Large-1 is 3, Large-4 is 6.
    // Owner 0 means free, a positive value is the holder's ID, -1 means withdrawn, and the top bit
    // with an ID means done by that volunteer. This makes six free units and one each held, done
    // and withdrawn.
    std::vector<WorkRecord> work = {
        MakeWork("Small-1", 9, kStack),
        MakeWork("Small-2", 7, kStack),
        MakeWork("Small-3", 8, kStack, static_cast<int32_t>(1u | 0x80000000u)),  // done by Ann
        MakeWork("Large-1", 20, kStack, 2, GetPackedTime()),                     // held by Bob
        MakeWork("Large-2", 21, kStack),
        MakeWork("Large-3", 22, kStack),
        MakeWork("Large-4", 19, kStack, -1),  // withdrawn
        MakeWork("Solo", 12, kStack),
        MakeWork("A-B-7", 11, kStack),  // the family A-B
    };
    WriteWorkFile(work);
    // A volunteer's ID is the position in the registry. Record 0 is a blank that belongs to
    // nobody, so Ann is 1 and Bob is 2.
    std::vector<UserRecord> users = {User("", 0, "", "", ""),
                                     User("ann-secret", 7200, "Ann", "ann@example.org", "Red"),
                                     User("bob-secret", 1800, "Bob", "bob@example.org", "Red")};
    WriteFile(kUsersFile,
              std::string(reinterpret_cast<const char*>(users.data()), users.size() * sizeof(UserRecord)));
    // Results of earlier days: three an hour ago, two five hours ago, one
    // before the chart's 48 hours.
    std::string done;
    // Ages in seconds, oldest first, as lines appended to a log would stand.
    for (time_t ago : {50 * 3600, 5 * 3600, 5 * 3600, 3600, 3600, 3600}) {
      // A stamp is 24 characters and the closing zero.
      char stamp[25];
      FormatCtime(now - ago, stamp);
      done += std::string(stamp) + ", 1: 2: 1 solutions found in 9 nodes (100 ms)\r\n";
    }
    WriteFile(kWorkDoneFile, done);
    StartCoordinator(5);
    // Port 0 lets the system choose a free port; the return value is the port the page really has.
    page_ = StartStatusPageOn("127.0.0.1", 0);
    ASSERT_GT(page_, 0);
    ASSERT_TRUE(WaitFor([] { return CurrentStatusSnapshot() != nullptr; }, 5000, 10));
  }
  // The page goes first, while the coordinator whose figures it shows is still there.
  void TearDown() override {
    StopStatusPage();
    ServerFolderTest::TearDown();
  }

  // A new volunteer's first conversation: registration, profile, one unit
  // claimed; its ID.
  int Register(const std::string& pass, const std::string& name, const std::string& mail,
               const std::string& team, std::string* work) {
    LineClient c;
    EXPECT_TRUE(c.Connect(port_));
    // ID=0 asks for a new ID. The answer is "ID=" and the number, and that number opens the
    // conversation proper.
    c.Send("ID=0");
    std::string id = c.Read();
    EXPECT_EQ(id.rfind("ID=", 0), 0u) << id;
    const std::string n = id.substr(3);
    // Each line is sent only after the previous one was answered, so a refusal is reported with
    // the line that caused it.
    for (const std::string& line :
         {"ID=" + n, "PASS=" + pass, std::string("INFO=0"), "USER=" + name, "MAIL=" + mail, "TEAM=" + team}) {
      c.Send(line);
      EXPECT_EQ(c.Read(), "OK") << line;
    }
    c.Send("GETWORK");
    *work = c.Read();
    EXPECT_EQ(work->rfind("WORK=", 0), 0u) << *work;
    // Waiting for the close means the conversation is over before the caller goes on, so a later
    // conversation does not overlap with this one.
    c.Send("END");
    EXPECT_TRUE(c.ClosedWithin());
    return atoi(n.c_str());
  }
  // Delivers the unit's summary, crediting ms rounded up to seconds.
  void Deliver(int id, const std::string& pass, const std::string& work, int ms) {
    LineClient c;
    ASSERT_TRUE(c.Connect(port_));
    // Cuts the unit's number from between "WORK=" and the first comma: "WORK=3," gives "3". A
    // short text like that is therefore enough to deliver a unit whose full line the test never
    // received.
    const std::string number = work.substr(5, work.find(',') - 5);
    for (const std::string& line :
         {"ID=" + std::to_string(id), "PASS=" + pass,
          "RESULT=" + number + ": 1 solutions found in 42 nodes (" + std::to_string(ms) + " ms)"}) {
      c.Send(line);
      EXPECT_EQ(c.Read(), "OK") << line;
    }
    c.Send("END");
    EXPECT_TRUE(c.ClosedWithin());
  }
  // A body that is not JSON makes parse throw, which fails the test.
  Json StatusJson() {
    Reply r = Request(page_, "GET", "/status.json");
    EXPECT_EQ(r.status, 200);
    return Json::parse(r.body);
  }
  // Waits until the published figures satisfy the condition.
  template <typename F>
  bool JsonBecomes(F condition, int ms = 5000) {
    // Each try is a new request. The snapshot is renewed at most once a second, so a change shows
    // up with a delay and figures must be waited for rather than read once.
    return WaitFor([&] { return condition(StatusJson()); }, ms, 10);
  }

  int page_ = -1;
};

// What the work file and the registry on disk say, counted here without the
// coordinator's code.
struct Expected {
  std::map<std::string, int> units;                  // by state
  std::map<std::string, std::vector<int>> families;  // units, done, lowest flip count
  // Finished units by volunteer ID.
  std::map<int, int> done_by;
};

// WORKDONE.TXT's lines without their CR LF.
std::vector<std::string> DoneLines() { return Lines(ReadFile(kWorkDoneFile)); }

// Reads the files again at each call, so it has to be called after the change under test has
// reached the disk.
Expected CountRecords() {
  Expected e;
  // All four states are entered with 0, so that a state without units is compared as well instead
  // of being left out of the map.
  for (const std::string state : {"free", "held", "done", "withdrawn"}) e.units[state] = 0;
  for (const WorkRecord& w : ReadWorkFile()) {
    // The order of the tests matters: -1 has the top bit set like a finished unit and must be
    // picked out before the remaining negative values count as done.
    const std::string state = w.Owner == 0    ? "free"
                              : w.Owner > 0   ? "held"
                              : w.Owner == -1 ? "withdrawn"
                                              : "done";
    ++e.units[state];
    // strnlen, because a name that fills its field has no closing zero.
    std::string name(w.ProblemName, strnlen(w.ProblemName, sizeof w.ProblemName));
    // The family is the name without a final dash and number: "A-B-7" becomes "A-B", cut at the
    // last dash only, while "Solo" has no dash and stays whole.
    size_t dash = name.rfind('-');
    if (dash != std::string::npos && dash + 1 < name.size() &&
        name.find_first_not_of("0123456789", dash + 1) == std::string::npos)
      name.resize(dash);
    std::vector<int>& f = e.families[name];
    // The lowest flip count starts at 255, so the first unit of the family replaces it with its
    // own.
    if (f.empty()) f = {0, 0, 255};
    ++f[0];
    if (state == "done") {
      ++f[1];
      // The mask removes the top bit and leaves the ID: 0x80000001 is volunteer 1.
      ++e.done_by[w.Owner & 0x7fffffff];
    }
    f[2] = std::min<int>(f[2], w.FlipCount);
  }
  return e;
}

TEST_F(StatusPageTest, FiguresAgreeWithTheRecordsAndTheRegistry) {
  std::string hostile_work, latin_work, quoted_work;
  const int hostile = Register("pw-hostile", kHostileName, "evil@example.org", kLatin1Team, &hostile_work);
  const int latin = Register("pw-latin", "L\xE9on", "", kQuotedTeam, &latin_work);
  Register("pw-quoted", "Quiet", "", "", &quoted_work);
  // Volunteers registered just now earn no more than their age in seconds;
  // Bob, registered before this coordinator kept the time, earns for the
  // unit he holds (Large-1) no more than the time since the coordinator
  // started, which handed it out before.
  Deliver(2, "bob-secret", "WORK=3,", 3 * 3600 * 1000 + 1);  // three hours and a second
  Deliver(hostile, "pw-hostile", hostile_work, 3600 * 1000 + 1);
  Deliver(latin, "pw-latin", latin_work, 1500);
  // The published figures follow within a couple of seconds.
  ASSERT_TRUE(JsonBecomes([](const Json& j) { return j["units"]["done"] == 4; }));

  Json j = StatusJson();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"coordinator", "families", "generated", "recent_results", "teams",
                                            "units", "volunteers"}));

  Expected e = CountRecords();
  EXPECT_EQ(j["units"]["total"], 9);
  for (const auto& [state, n] : e.units) EXPECT_EQ(j["units"][state], n) << state;
  EXPECT_EQ(j["units"]["held"], 1);  // the unit the third volunteer keeps
  ASSERT_EQ(j["families"].size(), e.families.size());
  for (const Json& f : j["families"]) {
    SCOPED_TRACE(f.dump());
    EXPECT_EQ(f.size(), 4u);
    const std::vector<int>& want = e.families.at(f["name"]);
    EXPECT_EQ(f["units"], want[0]);
    EXPECT_EQ(f["done"], want[1]);
    EXPECT_EQ(f["lowest_flip_count"], want[2]);
  }
  EXPECT_EQ(e.families.count("A-B"), 1u);
  EXPECT_EQ(j["families"][0]["name"], "A-B");  // by name

  // Volunteers by hours: Ann (7200 s), Bob (1800 s and the few seconds since
  // the start), then the three new ones with a second or two at most.
  std::vector<UserRecord> registry = ReadUsersFile();
  uint64_t credit_total = 0;
  for (const UserRecord& u : registry) credit_total += u.Credit;
  ASSERT_EQ(j["volunteers"].size(), registry.size() - 1);
  double previous = 1e9;
  for (const Json& v : j["volunteers"]) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(v.size(), 5u);
    const UserRecord& u = registry.at(v["id"].get<size_t>());
    EXPECT_DOUBLE_EQ(v["hours"].get<double>(), u.Credit / 3600.0);
    EXPECT_LE(v["hours"].get<double>(), previous);
    previous = v["hours"];
    EXPECT_EQ(v["units_done"], e.done_by[v["id"]]);
  }
  EXPECT_EQ(j["volunteers"][0]["name"], "Ann");
  EXPECT_EQ(j["volunteers"][0]["units_done"], 1);
  EXPECT_EQ(j["volunteers"][1]["name"], "Bob");
  const uint32_t bob = registry.at(2).Credit;
  EXPECT_GT(bob, 1800u);
  EXPECT_LE(bob, 1800u + 60u);
  EXPECT_EQ(j["volunteers"][1]["units_done"], 1);
  std::map<int, Json> by_id;
  for (const Json& v : j["volunteers"]) by_id[v["id"]] = v;
  EXPECT_EQ(by_id[hostile]["name"], kHostileName);
  EXPECT_EQ(by_id[hostile]["team"], kLatin1TeamUtf8);
  EXPECT_LE(by_id[hostile]["hours"].get<double>(), 5 / 3600.0);
  EXPECT_EQ(by_id[hostile]["units_done"], 1);
  EXPECT_EQ(by_id[latin]["name"], "L\xC3\xA9on");
  EXPECT_EQ(by_id[latin]["units_done"], 1);

  // Teams by hours; a volunteer without a team belongs to none.
  ASSERT_EQ(j["teams"].size(), 3u);
  EXPECT_EQ(j["teams"][0], Json({{"name", "Red"}, {"volunteers", 2}, {"hours", (7200 + bob) / 3600.0}}));
  EXPECT_EQ((std::set<std::string>{j["teams"][1]["name"], j["teams"][2]["name"]}),
            (std::set<std::string>{kLatin1TeamUtf8, kQuotedTeam}));

  // The last 20 lines of the results log, oldest first.
  std::vector<std::string> lines = DoneLines();
  ASSERT_EQ(j["recent_results"].size(), std::min<size_t>(20, lines.size()));
  EXPECT_EQ(j["recent_results"].back(), lines.back());
  EXPECT_NE(lines.back().find(": 1 solutions found in 42 nodes (1500 ms)"), std::string::npos);

  const Json& c = j["coordinator"];
  EXPECT_EQ(c["port"], port_);
  EXPECT_EQ(c["slots"], kClientSlots);
  EXPECT_EQ(c["connections"], 0);
  EXPECT_EQ(c["conversations"], 6);
  EXPECT_EQ(c["started"].get<std::string>().size(), 20u);
  EXPECT_EQ(c["started"].get<std::string>().back(), 'Z');
  EXPECT_GE(j["generated"].get<std::string>(), c["started"].get<std::string>());

  // The metrics say the same.
  Reply m = Request(page_, "GET", "/metrics");
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const std::string& sample :
       {std::string("revstack_units{state=\"free\"} ") + std::to_string(e.units["free"]),
        std::string("revstack_units{state=\"done\"} 4"), std::string("revstack_units{state=\"withdrawn\"} 1"),
        std::string("revstack_volunteers 5"), "revstack_credit_seconds_total " + std::to_string(credit_total),
        std::string("revstack_connections 0"), std::string("revstack_conversations_total 6"),
        std::string("revstack_results_received_total ") + std::to_string(lines.size()),
        std::string("revstack_family_units{family=\"Large\"} 4"),
        "revstack_team_credit_seconds_total{team=\"" + kLatin1TeamUtf8 + "\"} " +
            std::to_string(registry.at(static_cast<size_t>(hostile)).Credit),
        "revstack_team_credit_seconds_total{team=\"back\\\\slash \\\"quoted\\\"\"} " +
            std::to_string(registry.at(static_cast<size_t>(latin)).Credit)}) {
    EXPECT_NE(m.body.find("\n" + sample + "\n"), std::string::npos) << sample;
  }
  // Every metric has its HELP and TYPE lines before its samples.
  std::set<std::string> typed;
  size_t at = 0;
  while (at < m.body.size()) {
    size_t end = m.body.find('\n', at);
    std::string line = m.body.substr(at, end - at);
    at = end + 1;
    if (line.rfind("# TYPE ", 0) == 0) typed.insert(line.substr(7, line.find(' ', 7) - 7));
    if (line.empty() || line[0] == '#') continue;
    EXPECT_EQ(typed.count(line.substr(0, line.find_first_of("{ "))), 1u) << line;
  }
}

// Bob already holds Large-1. His second claim brings the held units from one to two and the free
// ones from six to five.
TEST_F(StatusPageTest, FiguresFollowANewClaim) {
  Json before = StatusJson();
  EXPECT_EQ(before["units"]["held"], 1);
  LineClient c;
  ASSERT_TRUE(c.Connect(port_));
  // A known ID is answered with "OK", unlike ID=0, which is answered with a new number.
  c.Send("ID=2");
  EXPECT_EQ(c.Read(), "OK");
  c.Send("PASS=bob-secret");
  EXPECT_EQ(c.Read(), "OK");
  // While the connection is open it counts.
  EXPECT_TRUE(JsonBecomes([](const Json& j) { return j["coordinator"]["connections"] == 1; }));
  c.Send("GETWORK");
  EXPECT_EQ(c.Read().rfind("WORK=", 0), 0u);
  EXPECT_TRUE(JsonBecomes([](const Json& j) { return j["units"]["held"] == 2 && j["units"]["free"] == 5; }));
  c.Send("END");
  EXPECT_TRUE(c.ClosedWithin());
  EXPECT_TRUE(JsonBecomes([](const Json& j) { return j["coordinator"]["connections"] == 0; }));
}

// The operator's changes reach the page though no volunteer is connected:
// a withdrawn and a released unit, and units appended and reloaded.
TEST_F(StatusPageTest, FiguresFollowTheOperatorsChanges) {
  EXPECT_TRUE(JsonBecomes([](const Json& j) { return j["units"]["free"] == 6; }));
  // One unit moves from free to withdrawn, and the total stays at nine because a withdrawn unit is
  // still counted.
  ASSERT_EQ(AskServer(kServerWithdraw, 1, 5000), 0);  // Small-2, free
  EXPECT_TRUE(JsonBecomes([](const Json& j) {
    return j["units"]["free"] == 5 && j["units"]["withdrawn"] == 2 && j["units"]["total"] == 9;
  }));
  ASSERT_EQ(AskServer(kServerRelease, 6, 5000), 0);  // Large-4, withdrawn
  EXPECT_TRUE(
      JsonBecomes([](const Json& j) { return j["units"]["free"] == 6 && j["units"]["withdrawn"] == 1; }));

  // Read back after the two changes, so that writing the file does not undo them. The new units go
  // to the end, which keeps the numbers of the old ones.
  std::vector<WorkRecord> work = ReadWorkFile();
  work.push_back(MakeWork("Huge-1", 30, kStack));
  work.push_back(MakeWork("Huge-2", 28, kStack));
  WriteWorkFile(work);
  // A reload returns the number of units it added.
  ASSERT_EQ(AskServer(kServerReload, 0, 5000), 2);
  EXPECT_TRUE(JsonBecomes([](const Json& j) {
    // Six free units and the two new ones make eight. The family is examined only once both totals
    // are right; its lowest flip count is the smaller of 30 and 28.
    if (j["units"]["total"] != 11 || j["units"]["free"] != 8) return false;
    for (const Json& f : j["families"]) {
      if (f["name"] == "Huge") return f["units"] == 2 && f["done"] == 0 && f["lowest_flip_count"] == 28;
    }
    return false;
  })) << StatusJson().dump();
}

TEST_F(StatusPageTest, ChartCountsTheResultsOfEachHour) {
  std::shared_ptr<const StatusSnapshot> s;
  // The pointer is kept, so all checks below look at one snapshot even if a newer one is published
  // meanwhile.
  ASSERT_TRUE(WaitFor([&] { return (s = CurrentStatusSnapshot()) != nullptr; }, 5000, 10));
  // The last bar begins on a whole hour, and the next two checks place the moment of the snapshot
  // inside it.
  EXPECT_EQ(s->chart_last_hour % 3600, 0);
  EXPECT_LE(s->chart_last_hour, s->generated);
  EXPECT_GT(s->chart_last_hour + 3600, s->generated);
  uint32_t total = 0;
  for (uint32_t n : s->results_per_hour) total += n;
  EXPECT_EQ(total, 5u);  // the line of 50 hours ago is outside the chart
  // This figure counts the whole log, including the line too old for the chart.
  EXPECT_EQ(s->results_received, 6u);
  // An hour ago falls into the last bar or the one before it, depending on
  // the minute; five hours ago likewise.
  EXPECT_EQ(s->results_per_hour[kStatusHours - 2] + s->results_per_hour[kStatusHours - 1] +
                s->results_per_hour[kStatusHours - 3],
            3u);
  // With 48 bars the last is 47, so five hours ago is bar 42, kStatusHours - 6, or the one before
  // it if the hour has turned since the log was written.
  EXPECT_EQ(s->results_per_hour[kStatusHours - 6] + s->results_per_hour[kStatusHours - 7], 2u);
  Reply r = Request(page_, "GET", "/");
  EXPECT_NE(r.body.find("<svg"), std::string::npos);
  EXPECT_NE(r.body.find("over the last 48 hours: 5 in all"), std::string::npos);
}

TEST_F(StatusPageTest, HtmlPageEscapesEveryText) {
  std::string work;
  Register("pw-hostile", kHostileName, "evil@example.org", kLatin1Team, &work);
  Register("pw-latin", "<img src=x onerror=alert(1)>", "", "a&b", &work);
  // Ann, Bob and the two new volunteers; before that the page might not yet show the texts under
  // test.
  ASSERT_TRUE(JsonBecomes([](const Json& j) { return j["volunteers"].size() == 4; }));
  Reply r = Request(page_, "GET", "/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.Header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_NE(r.body.find("<meta http-equiv=\"refresh\" content=\"30\">"), std::string::npos);
  // The escaped form must be present, so that a page that simply left the name out would not pass.
  EXPECT_NE(r.body.find("&lt;script&gt;document.body.dataset.owned=1&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(r.body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(r.body.find("a&amp;b"), std::string::npos);
  EXPECT_NE(r.body.find(kLatin1TeamUtf8), std::string::npos);
  // Lowered, so that a tag is found however its letters are written.
  std::string lower = r.body;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_EQ(lower.find("<script"), std::string::npos);
  EXPECT_EQ(lower.find("<img"), std::string::npos);
  // No external asset: nothing loads from anywhere.
  for (const char* s : {"src=\"", "href=", "url(", "@import"})
    EXPECT_EQ(lower.find(s), std::string::npos) << s;
}

TEST_F(StatusPageTest, NoSecretOnAnyPage) {
  std::string work;
  Register("pw-hostile", kHostileName, "evil@example.org", kLatin1Team, &work);
  // Waits until the newcomer is on the page, since the search proves little while that record is
  // missing.
  ASSERT_TRUE(JsonBecomes([](const Json& j) { return j["volunteers"].size() == 3; }));
  for (const char* path : {"/", "/status.json", "/metrics", "/USERS.DAT", "/REVSTACK.INI", "/../USERS.DAT"}) {
    for (const char* method : {"GET", "HEAD"}) {
      Reply r = Request(page_, method, path);
      // An unanswered request contains no secret either, so a reply is required before the texts
      // are searched.
      EXPECT_NE(r.status, 0) << path;
      for (const std::string& secret : kSecrets) {
        EXPECT_EQ(r.head.find(secret), std::string::npos) << method << " " << path << " " << secret;
        EXPECT_EQ(r.body.find(secret), std::string::npos) << method << " " << path << " " << secret;
      }
    }
  }
  // The registry's files are not served.
  EXPECT_EQ(Request(page_, "GET", "/USERS.DAT").status, 404);
  EXPECT_EQ(Request(page_, "GET", "/WORKDONE.TXT").status, 404);
}

TEST_F(StatusPageTest, MethodsPathsAndOversizedRequests) {
  ASSERT_TRUE(WaitFor([] { return CurrentStatusSnapshot() != nullptr; }, 5000, 10));
  // Longer than the page accepts for a single header or a target; the table uses it for both.
  const std::string big(9000, 'a');
  std::string many;
  // Each of these headers is short, about 115 bytes, so it is their number and their sum of some
  // 230 kB that is refused and not the length of a line.
  for (int i = 0; i < 2000; ++i)
    many += "X-Header-" + std::to_string(i) + ": " + std::string(100, 'b') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    // Whether a body is expected; the answers to HEAD have none, with 404 as with 200.
    bool body;
  };
  const Case cases[] = {
      {"get", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, true},
      {"get with a query", "GET /status.json?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200,
       true},
      {"http/1.0", "GET /metrics HTTP/1.0\r\n\r\n", 200, true},
      {"head", "HEAD /status.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, false},
      {"post", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 405, true},
      {"put", "PUT /status.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, true},
      {"delete", "DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, true},
      {"options", "OPTIONS / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, true},
      {"unknown method", "BREW / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, true},
      {"unknown path", "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, true},
      {"head of an unknown path", "HEAD /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404,
       false},
      {"a folder above", "GET /../REVSTACK.BIN HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, true},
      {"oversized header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\nConnection: close\r\n\r\n",
       400, true},
      {"oversized target", "GET /" + big + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 414, true},
      {"too many headers", "GET / HTTP/1.1\r\nHost: x\r\n" + many + "Connection: close\r\n\r\n", 400, true},
      {"no request line", "\r\n\r\n", 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent through Exchange, because Request can build neither a malformed request nor one with
    // additional headers.
    Reply r = Exchange(page_, c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!r.body.empty(), c.body);
    if (c.status == 405) {
      // A 405 reply has to name the methods that are allowed.
      EXPECT_EQ(r.Header("Allow"), "GET, HEAD");
    }
  }
  // HEAD announces the length of the body that GET sends.
  Reply get = Request(page_, "GET", "/");
  // The reply to HEAD has no body to measure, so its announced length is compared with what a
  // separate GET received.
  Reply head = Request(page_, "HEAD", "/");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type"));
}

// Connections that send nothing occupy every thread of the page and its
// queue; the volunteers are served all the same, and the page answers again
// once the idle ones have timed out.
TEST_F(StatusPageTest, IdleConnectionsNeitherStopTheVolunteersNorThePageForGood) {
  std::vector<std::unique_ptr<LineClient>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<LineClient>());
    ASSERT_TRUE(idle.back()->Connect(page_));
  }
  // Gives the page time to take up the idle connections before the volunteer arrives.
  SleepMs(200);
  std::string work;
  const auto start = Clock::now();
  // This conversation goes to the coordinator's port, not to the page's, and must not be held up
  // by the page.
  Register("pw", "Patient", "", "", &work);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // The page drops a connection that sends nothing.
  EXPECT_TRUE(idle.front()->ClosedWithin(10000));
  idle.clear();
  // Goes through only if the page has threads free again.
  Reply r = Request(page_, "GET", "/status.json");
  EXPECT_EQ(r.status, 200);
}

// A request that trickles in is cut off at its time limit, not served for
// as long as the client keeps sending.
TEST_F(StatusPageTest, SlowRequestIsCutOff) {
  LineClient slow;
  ASSERT_TRUE(slow.Connect(page_));
  const auto start = Clock::now();
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    // A byte at least every 100 ms or so keeps the connection from being idle, so a limit on
    // silence alone would not end it.
    slow.SendRaw("X");
    // Doubles as the pause between bytes. 200 rounds of 100 ms are 20 seconds, more than the 15
    // allowed below, so a page without a limit fails the test and does not hang it.
    closed = slow.ClosedWithin(100);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

// Slowloris: 64 connections from eight addresses, each sending a byte a
// second and never finishing its request, hold no thread of the page: every
// request of an honest browser is answered while all of them are still open.
TEST_F(StatusPageTest, ConnectionsThatSendAByteASecondLeaveThePageAnswering) {
  ASSERT_TRUE(WaitFor([] { return CurrentStatusSnapshot() != nullptr; }, 5000, 10));
  std::vector<std::unique_ptr<LineClient>> slow;
  for (int i = 0; i < 64; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i % 8);
    slow.push_back(std::make_unique<LineClient>());
    ASSERT_TRUE(slow.back()->ConnectFrom(page_, source.c_str()));
    ASSERT_TRUE(slow.back()->SendRaw("G"));
  }
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
  // None is cut off before its first seconds are over (the page gives a
  // request head five).
  auto all_open = [&slow] {
    for (const std::unique_ptr<LineClient>& c : slow) {
      pollfd p{c->sock, POLLIN, 0};
      if (poll(&p, 1, 0) != 0) return false;  // closed, or answered
    }
    return true;
  };
  for (int second = 1; second <= 2; ++second) {
    SCOPED_TRACE(second);
    for (int ask = 0; ask < 2; ++ask) {
      const auto start = Clock::now();
      Reply r = Request(page_, "GET", "/status.json");
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(all_open())
          << "answered only once the slow connections were cut off, after "
          << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms";
    }
    SleepMs(1000);  // the pace of the slow clients
    for (size_t i = 0; i < slow.size(); ++i) {
      ASSERT_TRUE(slow[i]->SendRaw(std::string(1, request[std::min<size_t>(second, request.size() - 1)])));
    }
  }
  // In the end each is cut off, without an answer.
  for (const std::unique_ptr<LineClient>& c : slow) EXPECT_TRUE(c->ClosedWithin(10000));
}

// One address holds a few connections at most; the others are closed at
// once, and another address is served all the same.
TEST_F(StatusPageTest, OneAddressHoldsAFewConnectionsAtMost) {
  ASSERT_TRUE(WaitFor([] { return CurrentStatusSnapshot() != nullptr; }, 5000, 10));
  std::vector<std::unique_ptr<LineClient>> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<LineClient>());
    ASSERT_TRUE(held.back()->ConnectFrom(page_, "127.0.0.2"));
  }
  // The page closes the twelve beyond the bound at once; the eight it holds
  // wait for their first byte (three seconds).
  auto closed = [&held] {
    int count = 0;
    for (const std::unique_ptr<LineClient>& c : held) {
      pollfd p{c->sock, POLLIN, 0};
      count += poll(&p, 1, 0) > 0 ? 1 : 0;
    }
    return count;
  };
  EXPECT_TRUE(WaitFor([&] { return closed() >= 12; }, 2500, 10));
  EXPECT_EQ(closed(), 12);
  EXPECT_EQ(Request(page_, "GET", "/status.json").status, 200);
}

TEST_F(StatusPageTest, PageLogsItsAddressAndAPortInUseIsReported) {
  bool shown = false;
  // The log's text reaches the front end in events of these two kinds, depending on how the view
  // was updated.
  for (const UiEvent& e : RecordedUiEvents()) {
    if ((e.kind == "scroll" || e.kind == "refresh") &&
        e.text.find("Status page: http://127.0.0.1:" + std::to_string(page_) + "/") != std::string::npos)
      shown = true;
  }
  EXPECT_TRUE(shown);
  StopStatusPage();
  EXPECT_EQ(Request(page_, "GET", "/").status, 0);  // stopped: nobody answers

  // StatusPort -1 serves no page and says nothing of one; 0 lets the system
  // choose, from the settings.
  ClearRecordedUiEvents();
  SetSettingInt("StatusPort", -1);
  // The return value is the port when the page runs, 0 when it is switched off, and -1, as further
  // down, when it cannot listen.
  EXPECT_EQ(StartStatusPage(), 0);
  for (const UiEvent& e : RecordedUiEvents()) EXPECT_EQ(e.text.find("Status page"), std::string::npos);
  SetSettingInt("StatusPort", 0);
  const int chosen = StartStatusPage();
  ASSERT_GT(chosen, 0);
  EXPECT_EQ(Request(chosen, "GET", "/status.json").status, 200);
  StopStatusPage();

  // A port another program listens on, even one that allows sharing it.
  int taken = 0;
  const int holder = HoldPort(false, true, &taken);
  ASSERT_GE(holder, 0);
  // The line logged by the page just stopped must not be mistaken for the report awaited here.
  ClearRecordedUiEvents();
  EXPECT_EQ(StartStatusPageOn("127.0.0.1", taken), -1);
  close(holder);
  bool reported = false;
  for (const UiEvent& e : RecordedUiEvents()) {
    if (e.text.find("Status page: cannot listen on 127.0.0.1 port " + std::to_string(taken)) !=
        std::string::npos)
      reported = true;
  }
  EXPECT_TRUE(reported);
  // The coordinator goes on without the page.
  LineClient c;
  // A new volunteer still gets an ID, so the failed start of the page has not touched the
  // listener.
  ASSERT_TRUE(c.Connect(port_));
  c.Send("ID=0");
  EXPECT_EQ(c.Read().rfind("ID=", 0), 0u);
}

// Valid UTF-8 passes unchanged. A byte that is not part of a valid sequence becomes the character
// of the same number in two bytes: 0xE9 gives 0xC3 0xA9. In the overlong "\xC0\xAF" both bytes are
// converted separately, which makes four.
TEST(StatusText, InvalidUtf8BytesAreLatin1Characters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},                        // Latin-1 é
      {"\xC3\xA9", "\xC3\xA9"},                                  // already UTF-8
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                          // €
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // four bytes
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                          // overlong
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},              // a surrogate
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},                          // cut short
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // above U+10FFFF
      {"\xFF", "\xC3\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextAsUtf8(c.in.data(), c.in.size()), c.out) << c.in;
    // The JSON library throws when it writes out a string that is not valid UTF-8, so a single
    // unconverted name would cost the whole reply.
    EXPECT_NO_THROW(Json(TextAsUtf8(c.in.data(), c.in.size())).dump());
  }
}

// A family is cut off only where something stands before the dash and nothing but digits after it:
// "X-", "-5" and "Y-1a" stay whole.
TEST(StatusText, FamiliesAndStamps) {
  for (const auto& [name, family] : std::vector<std::pair<std::string, std::string>>{{"Small-12", "Small"},
                                                                                     {"Solo", "Solo"},
                                                                                     {"A-B-3", "A-B"},
                                                                                     {"X-", "X-"},
                                                                                     {"-5", "-5"},
                                                                                     {"Y-1a", "Y-1a"}}) {
    EXPECT_EQ(FamilyOf(name.data(), name.size()), family) << name;
  }
  char stamp[25];
  // 15:01:01 UTC on the day checked in the last test. Hour, minute and second all differ from
  // zero, so a part lost between writing and parsing would show.
  const time_t t = 1781524800 + 3 * 3600 + 61;
  FormatCtime(t, stamp);
  time_t back = 0;
  // The length is given without the closing zero; the parser works on a part of a line.
  ASSERT_TRUE(ParseDoneStamp(stamp, 24, &back));
  EXPECT_EQ(back, t);
  // Nothing, a stamp cut short, an unknown month and an hour beyond the day's range.
  for (const char* bad : {"", "Mon Jun 15", "Mon Xyz 15 12:00:00 2026", "Mon Jun 15 25:00:00 2026"})
    EXPECT_FALSE(ParseDoneStamp(bad, strlen(bad), &back)) << bad;
}

TEST(StatusText, EscapesForHtmlAndLabels) {
  // The control character has no valid form in HTML and is replaced by U+FFFD.
  EXPECT_EQ(EscapeHtml("<a href=\"x\">'&'</a>\x01"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;&#xFFFD;");
  // A newline must become a backslash and an 'n', as a sample in the metrics text is a single
  // line.
  EXPECT_EQ(EscapeLabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  EXPECT_EQ(IsoTime(1781524800), "2026-06-15T12:00:00Z");
}

}  // namespace
