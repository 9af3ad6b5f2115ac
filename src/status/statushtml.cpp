// The page itself: the snapshot's figures as HTML, with the chart of the
// results per hour drawn as inline SVG.
#include <algorithm>

#include "status/statuspage.h"
#include "status/statustext.h"

namespace {

// 1, 2 or 5 times a power of ten, at least n.
uint32_t NiceCeiling(uint32_t n) {
  uint64_t step = 1;
  for (;;) {
    for (uint64_t m : {1, 2, 5}) {
      if (step * m >= n) return static_cast<uint32_t>(step * m);
    }
    step *= 10;
  }
}

std::string HourLabel(time_t t) { return UtcText(t, "%H:00"); }

std::string Chart(const StatusSnapshot& s) {
  constexpr int kBar = 16, kGap = 4, kLeft = 44, kTop = 12, kHeight = 160, kBottom = 34;
  constexpr int kWidth = kLeft + kStatusHours * (kBar + kGap) + 8;
  uint32_t most = 0, total = 0;
  for (uint32_t n : s.results_per_hour) {
    most = std::max(most, n);
    total += n;
  }
  const uint32_t top = NiceCeiling(std::max<uint32_t>(most, 1));
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + std::to_string(kTop + kHeight + kBottom) + "\" viewBox=\"0 0 " +
         std::to_string(kWidth) + " " + std::to_string(kTop + kHeight + kBottom) +
         "\" role=\"img\" aria-labelledby=\"chart-title\">\n";
  out +=
      "<title id=\"chart-title\">Results received per hour over the last 48 hours: " + std::to_string(total) +
      " in all</title>\n";
  for (int g = 0; g <= 2; ++g) {
    const int y = kTop + kHeight - g * kHeight / 2;
    out += "<line class=\"grid\" x1=\"" + std::to_string(kLeft - 4) + "\" y1=\"" + std::to_string(y) +
           "\" x2=\"" + std::to_string(kWidth - 4) + "\" y2=\"" + std::to_string(y) + "\"/>";
    out += "<text class=\"axis\" x=\"" + std::to_string(kLeft - 8) + "\" y=\"" + std::to_string(y + 4) +
           "\" text-anchor=\"end\">" + Number(top * g / 2.0, (top * g) % 2 == 0 ? 0 : 1) + "</text>\n";
  }
  for (int i = 0; i < kStatusHours; ++i) {
    const uint32_t n = s.results_per_hour[i];
    const time_t hour = s.chart_last_hour - static_cast<time_t>(kStatusHours - 1 - i) * 3600;
    const int x = kLeft + i * (kBar + kGap);
    const int h = static_cast<int>(static_cast<uint64_t>(n) * kHeight / top);
    out += "<rect class=\"bar\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kTop + kHeight - h) +
           "\" width=\"" + std::to_string(kBar) + "\" height=\"" + std::to_string(h) + "\"><title>" +
           HourLabel(hour) + " UTC: " + std::to_string(n) + (n == 1 ? " result" : " results") +
           "</title></rect>";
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

void Tile(std::string& out, const std::string& value, const char* label) {
  out += "<div class=\"tile\"><b>" + value + "</b><span>" + label + "</span></div>\n";
}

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

std::string StatusHtml(const StatusSnapshot& s) {
  std::string out;
  out.reserve(16384);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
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
    for (const std::string& line : s.recent_results) out += "<li>" + EscapeHtml(line) + "</li>\n";
    out += "</ol>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}
