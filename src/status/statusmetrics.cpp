// /metrics: the snapshot's figures in Prometheus's text format.
#include "status/statuspage.h"
#include "status/statustext.h"

namespace {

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
  Sample(out, "revstack_credit_seconds_total", "", s.credit_seconds);
  Metric(out, "revstack_team_credit_seconds_total", "counter",
         "Computing time credited to the volunteers of each team, in seconds (the top 100 teams).");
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
