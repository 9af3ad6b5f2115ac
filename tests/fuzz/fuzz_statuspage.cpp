// The status page's snapshot built from any records, registry and result
// lines, and its three bodies rendered from it. The input holds REVSTACK.BIN,
// USERS.DAT and WORKDONE.TXT in that order, each ended by the separator
// below (a missing one leaves the files after it empty). The JSON must parse
// and give back every text of the snapshot; the HTML page must hold no
// markup of the input's own (it has the same '<', '>' and quotes as the page
// of the same snapshot with those characters taken out of every text); every
// metrics line must be a comment or a sample whose label values read back as
// the snapshot's texts.
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/support/fuzzfolder.h"
#include "server/statussnapshot.h"
#include "server/users.h"
#include "server/workdb.h"
#include "status/statuspage.h"

namespace {

constexpr char kSeparator[] = "\n--8<--\n";

std::string Mild(std::string text) {
  for (char& c : text)
    if (c == '<' || c == '>' || c == '"' || c == '\'') c = '_';
  return text;
}

StatusSnapshot MildCopy(const StatusSnapshot& s) {
  StatusSnapshot m = s;
  for (StatusFamily& f : m.families) f.name = Mild(f.name);
  for (StatusVolunteer& v : m.volunteers) {
    v.name = Mild(v.name);
    v.Team = Mild(v.Team);
  }
  for (StatusTeam& t : m.teams) t.name = Mild(t.name);
  for (std::string& r : m.recent_results) r = Mild(r);
  return m;
}

size_t CountOf(const std::string& text, char c) {
  size_t n = 0;
  for (char x : text) n += x == c;
  return n;
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
    } else if (c >= 0x80) {
      return false;
    }
    if (i + more >= s.size() + (more == 0)) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// A metrics sample: name, labels {k="v",...} with \\ \" \n escapes, a space
// and a number. The label values are appended to *values.
bool ReadSample(const std::string& line, std::vector<std::string>* values) {
  size_t i = 0;
  auto name_char = [](char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (!first && c >= '0' && c <= '9');
  };
  if (line.empty() || !name_char(line[0], true)) return false;
  while (i < line.size() && name_char(line[i], i == 0)) ++i;
  if (i < line.size() && line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      if (!name_char(line[i], true)) return false;
      while (i < line.size() && name_char(line[i], false)) ++i;
      if (line.compare(i, 2, "=\"") != 0) return false;
      i += 2;
      std::string value;
      for (;; ++i) {
        if (i >= line.size()) return false;
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          if (++i >= line.size()) return false;
          if (line[i] == 'n') {
            value += '\n';
          } else if (line[i] == '\\' || line[i] == '"') {
            value += line[i];
          } else {
            return false;
          }
        } else {
          value += line[i];
        }
      }
      ++i;
      values->push_back(value);
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i >= line.size()) return false;
    ++i;
  }
  if (i >= line.size() || line[i] != ' ') return false;
  ++i;
  if (i >= line.size()) return false;
  for (; i < line.size(); ++i)
    if (!((line[i] >= '0' && line[i] <= '9') || line[i] == '.' || line[i] == '-' || line[i] == 'e' ||
          line[i] == '+'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("statuspage", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzState();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string parts[3];
  size_t at = 0;
  for (std::string& part : parts) {
    if (at > input.size()) break;
    const size_t end = input.find(kSeparator, at);
    part = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? input.size() + 1 : end + strlen(kSeparator);
  }
  WriteFuzzFile(kWorkFile, parts[0]);
  WriteFuzzFile(kUsersFile, parts[1]);
  WriteFuzzFile(kWorkDoneFile, parts[2]);
  LoadWorkDatabase();

  StatusBegin(4000, 8);
  SetStatusWanted(true);
  StatusCycle(1, 2, true);
  const std::shared_ptr<const StatusSnapshot> snapshot = CurrentStatusSnapshot();
  FUZZ_CHECK(snapshot != nullptr, "no snapshot");
  const StatusSnapshot& s = *snapshot;
  FUZZ_CHECK(s.units_total == WorkCount() &&
                 s.units_free + s.units_held + s.units_done + s.units_withdrawn == s.units_total &&
                 s.volunteers.size() <= kStatusTopVolunteers &&
                 s.recent_results.size() <= kStatusRecentResults,
             std::to_string(s.units_total));

  const std::string json = StatusJson(s);
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  FUZZ_CHECK(!j.is_discarded() && j.is_object(), json);
  FUZZ_CHECK(j["families"].size() == s.families.size() && j["volunteers"].size() == s.volunteers.size() &&
                 j["teams"].size() == s.teams.size() && j["recent_results"].size() == s.recent_results.size(),
             json);
  for (size_t i = 0; i < s.families.size(); ++i)
    FUZZ_CHECK(j["families"][i]["name"] == s.families[i].name, json);
  for (size_t i = 0; i < s.volunteers.size(); ++i)
    FUZZ_CHECK(
        j["volunteers"][i]["name"] == s.volunteers[i].name && j["volunteers"][i]["id"] == s.volunteers[i].Id,
        json);
  for (size_t i = 0; i < s.teams.size(); ++i) FUZZ_CHECK(j["teams"][i]["name"] == s.teams[i].name, json);
  for (size_t i = 0; i < s.recent_results.size(); ++i)
    FUZZ_CHECK(j["recent_results"][i] == s.recent_results[i], json);

  const std::string html = StatusHtml(s);
  const std::string mild = StatusHtml(MildCopy(s));
  FUZZ_CHECK(ValidUtf8(html), html);
  for (char c : {'<', '>', '"', '\''})
    FUZZ_CHECK(CountOf(html, c) == CountOf(mild, c), std::string(1, c) + "\n" + html + "\n----\n" + mild);

  const std::string metrics = StatusMetrics(s);
  FUZZ_CHECK(!metrics.empty() && metrics.back() == '\n', metrics);
  std::vector<std::string> families;
  size_t start = 0;
  for (size_t nl; (nl = metrics.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = metrics.substr(start, nl - start);
    if (line.rfind("# ", 0) == 0) continue;
    std::vector<std::string> values;
    FUZZ_CHECK(ReadSample(line, &values), line);
    if (line.rfind("revstack_family_units{", 0) == 0 && values.size() == 1) families.push_back(values[0]);
  }
  FUZZ_CHECK(families.size() == s.families.size(), metrics);
  for (size_t i = 0; i < families.size(); ++i) FUZZ_CHECK(families[i] == s.families[i].name, metrics);

  StatusEnd();
  SetStatusWanted(false);
  return 0;
}
