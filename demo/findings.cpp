/*
 * Builds the demo's "discovery" object from the recorded camera details and the start call's body,
 * using only counting, sorting and text rules. MakeDiscovery ranks the clips by how many loud
 * events each has and hangs its people on that ranking. The cards or folders found by Places feed
 * the logline, the locations and, through WorkingTitle, the title, so the three agree. No state is
 * kept between calls, so the same body and clips give the same findings.
 */
#include "demo/findings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/footage/summary.h"

namespace torvan::demo {
namespace {

using ojson = nlohmann::ordered_json;

// A missing key and a value that isn't a string both come back as an empty string, so callers only
// have to test for empty.
std::string Text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Stem(const std::string& fileName) { return PathText(U8Path(fileName).stem()); }

// Joins names the way a sentence does: three entries A, B and C give "A, B and C", a single entry
// stands alone, and an empty list gives an empty string.
std::string Names(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += i + 1 == list.size() ? " and " : ", ";
    out += list[i];
  }
  return out;
}

// The cards the clips came from, in order of first use; the clips' folder
// names when no clip has a card label.
std::vector<std::string> Places(const std::vector<Camera>& clips) {
  std::vector<std::string> out;
  // Skips empty names and repeats. The linear search keeps the order of first use, which a set
  // would lose, and WorkingTitle relies on that order when it takes the front entry.
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (const Camera& c : clips) add(c.CardLabel);
  if (out.empty()) {
    for (const Camera& c : clips) {
      std::string path = c.Path;
      // Backslashes become slashes so that a path recorded on Windows splits into folders on other
      // systems too: "D:\CARD1\a.mov" gives "CARD1". A path without a folder gives an empty name,
      // which `add` drops.
      std::replace(path.begin(), path.end(), '\\', '/');
      add(PathText(U8Path(path).parent_path().filename()));
    }
  }
  return out;
}

int LoudMoments(const Camera& c) {
  return static_cast<int>(std::count_if(c.Sound.begin(), c.Sound.end(), [](const Event& e) {
    return e.Kind == "loud_onset" || e.Kind == "loud_sustained";
  }));
}

// The first name of the brief's known people ("Nora Vell, hammer thrower" on
// the first line gives "Nora Vell"), or empty.
std::string KnownPerson(const nlohmann::json& startBody) {
  auto opts = startBody.find("options");
  if (opts == startBody.end() || !opts->is_object()) return {};
  std::string known = Text(*opts, "known_people");
  // Without a line break find_first_of returns npos, and substr then keeps the whole text.
  known = known.substr(0, known.find_first_of("\r\n"));
  known = known.substr(0, known.find_first_of(",;(—"));
  return std::string(TrimSpace(known));
}

}  // namespace

std::string WorkingTitle(const nlohmann::json& startBody, const std::vector<Camera>& clips) {
  if (auto opts = startBody.find("options"); opts != startBody.end() && opts->is_object()) {
    std::string title(TrimSpace(Text(*opts, "title")));
    if (!title.empty()) return title;
  }
  // This check has to come before the uses of clips.front() below, which need at least one clip.
  if (clips.empty()) return "Your film";
  const std::vector<std::string> places = Places(clips);
  if (!places.empty()) return "A day on " + places.front();
  // Reached only when no clip has a card label or a named parent folder; "A001.mov" then gives
  // "The story of A001".
  return "The story of " + Stem(clips.front().FileName);
}

ojson MakeDiscovery(const nlohmann::json& startBody, const std::vector<Camera>& clips) {
  double seconds = 0;
  for (const Camera& c : clips) seconds += c.Duration;
  const std::vector<std::string> places = Places(clips);
  // Five minutes stands in when the body gives no numeric target. OrderDesk::Result uses the same
  // default for the cut, so change both together or the logline will promise another length.
  double minutes = 5;
  if (auto it = startBody.find("target_minutes"); it != startBody.end() && it->is_number()) {
    minutes = it->get<double>();
  }
  char length[32];
  // %g drops needless zeros, so 5 prints as "5" and 2.5 as "2.5".
  std::snprintf(length, sizeof length, "%g", minutes);

  std::string logline = std::to_string(clips.size()) + (clips.size() == 1 ? " clip" : " clips") + " and " +
                        FmtDur(seconds) + " of footage";
  if (!places.empty()) logline += " from " + Names(places);
  logline += ", cut into a " + std::string(length) + "-minute film.";

  // The loudest clip stands for the main speaker; the others for a second
  // voice and someone passing through.
  std::vector<std::size_t> order(clips.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes rather than clips, so `clips` keeps its film order. Being stable, it leaves
  // equal counts in that order: loud counts 0, 3, 3 give the ranking 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return LoudMoments(clips[a]) > LoudMoments(clips[b]); });
  // Takes ranks in `order`, not clip indexes, and leaves out ranks past the end.
  auto ids = [&](std::initializer_list<std::size_t> picks) {
    ojson list = ojson::array();
    for (std::size_t p : picks) {
      if (p < order.size()) list.push_back(clips[order[p]].SourceID);
    }
    return list;
  };
  auto name = [&](std::size_t p) { return p < order.size() ? clips[order[p]].FileName : std::string("the footage"); };

  ojson people = ojson::array();
  // Without this guard order[0] would read past the end and order.size() - 1 would wrap round to a
  // huge number. With no clips, people stays an empty array.
  if (!clips.empty()) {
    const std::string known = KnownPerson(startBody);
    const int loud = LoudMoments(clips[order[0]]);
    people.push_back({{"id", "person-1"},
                      {"name", known.empty() ? "Main speaker" : known},
                      {"role", "Speaks to camera"},
                      {"evidence", "Heard clearly in " + name(0) +
                                       (loud > 0 ? ", with " + std::to_string(loud) + " loud moment(s)" : "")},
                      {"confidence", known.empty() ? "medium" : "high"},
                      {"clips", ids({0})}});
    // Uses the second-ranked clip, or the only one when there is just one, so the evidence and the
    // clip list name the same file.
    people.push_back({{"id", "person-2"},
                      {"name", "Second voice"},
                      {"role", "Answers off camera"},
                      {"evidence", "A second voice in " + name(order.size() > 1 ? 1 : 0)},
                      {"confidence", "medium"},
                      {"clips", ids({order.size() > 1 ? std::size_t{1} : std::size_t{0}})}});
    // The last rank is the clip with the fewest loud moments; with two clips it is also the second
    // voice's clip.
    people.push_back({{"id", "person-3"},
                      {"name", "Someone in the background"},
                      {"role", "Passes through the shot"},
                      {"evidence", "Seen briefly after a shot change in " + name(order.size() - 1)},
                      {"confidence", "low"},
                      {"clips", ids({order.size() - 1})}});
  }

  static const char* intExt[] = {"ext", "int", "int/ext"};
  ojson locations = ojson::array();
  for (std::size_t i = 0; i < places.size(); ++i) {
    // The three settings are dealt out in turn, so a fourth place is "ext" again.
    locations.push_back({{"id", "place-" + std::to_string(i + 1)}, {"name", places[i]}, {"int_ext", intExt[i % 3]}});
  }

  ojson questions = ojson::array();
  questions.push_back({{"id", "q1"},
                       {"question", clips.empty() ? std::string("Which moment should the film open with?")
                                                  : "Should the film open on " + clips.front().FileName +
                                                        ", or on another moment?"}});

  return {{"title", WorkingTitle(startBody, clips)},
          {"logline", logline},
          {"people", people},
          {"locations", locations},
          {"questions", questions}};
}

}  // namespace torvan::demo
