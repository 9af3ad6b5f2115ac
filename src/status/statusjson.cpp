// status.json: the snapshot's figures for programs.
#include <nlohmann/json.hpp>

#include "status/statuspage.h"
#include "status/statustext.h"

std::string StatusJson(const StatusSnapshot& s) {
  using Json = nlohmann::ordered_json;
  Json j;
  j["units"] = {{"total", s.units_total},
                {"free", s.units_free},
                {"held", s.units_held},
                {"done", s.units_done},
                {"withdrawn", s.units_withdrawn}};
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
