/*
 * Splits clips into shots and fits them to a wanted length. For each clip PlanCut gathers possible
 * cut points, thins out those too close together and turns the gaps between them into shots.
 * Shortening waits until the total over the clips is known, and Heard runs last because its text
 * depends on each shot's final end.
 */
#include "demo/cut_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace torvan::demo {
namespace {

bool Loud(const Event& e) { return e.Kind == "loud_onset" || e.Kind == "loud_sustained"; }

std::string Heard(const Camera& c, double in, double out) {
  if (c.AudioChannels <= 0) return "No sound";
  std::string text;
  double quiet = 0;
  for (const Event& e : c.Sound) {
    const double from = std::max(e.Start, in);
    // An event that ends before it starts counts as having no length.
    const double to = std::min(std::max(e.End, e.Start), out);
    if (e.Kind == "quiet") {
      if (to > from) quiet += to - from;
      continue;
    }
    // A loud event belongs to the shot it starts in, so one running on from an earlier shot is not
    // named again.
    if (!Loud(e) || e.Start < in || e.Start >= out) continue;
    std::string one = "Loud moment at " + ClipTime(e.Start);
    if (e.LevelDB && std::isfinite(*e.LevelDB)) {
      char level[32];
      std::snprintf(level, sizeof level, " (%.0f dB)", *e.LevelDB);
      one += level;
    }
    text += (text.empty() ? "" : "; ") + one;
  }
  if (!text.empty()) return text;
  // In a shot from 10 to 14, quiet from 12 to 20 counts 2 seconds, just enough for "Quiet".
  if (quiet >= 0.5 * (out - in)) return "Quiet";
  return "Steady sound, nothing loud";
}

}  // namespace

std::string ClipTime(double seconds) {
  const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

std::vector<Shot> PlanCut(const std::vector<Camera>& clips, double targetSeconds) {
  std::vector<Shot> shots;
  double total = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Camera& c = clips[i];
    const double length = PictureSeconds(c);
    // Written as a negation so that a NaN length is skipped too.
    if (!(length > 0)) continue;
    std::vector<double> marks = {0, length};
    for (const Event& e : c.Shots) {
      if (e.Kind == "cut") marks.push_back(e.Start);
    }
    for (const Event& e : c.Sound) {
      if (Loud(e)) marks.push_back(e.Start);
    }
    // NaN must be gone before the sort, which needs values it can order.
    std::erase_if(marks, [&](double t) { return !std::isfinite(t) || t < 0 || t > length; });
    std::sort(marks.begin(), marks.end());
    // Keep a mark only when it is far enough from the last one kept; the end
    // of the clip always stays, taking the place of a mark just before it.
    std::vector<double> kept = {0};
    for (double t : marks) {
      if (t - kept.back() >= kShortestShot) kept.push_back(t);
    }
    // With marks 0, 3, 3.4, 9.5 and a length of 10, the loop keeps 0, 3 and 9.5; the last then
    // moves to 10, giving shots 0–3 and 3–10. A clip shorter than kShortestShot still becomes one
    // shot.
    if (kept.back() < length) {
      if (kept.size() > 1 && length - kept.back() < kShortestShot) kept.back() = length;
      else kept.push_back(length);
    }
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
      shots.push_back({i, kept[k], kept[k + 1], {}});
      total += kept[k + 1] - kept[k];
    }
  }
  if (targetSeconds > 0 && total > targetSeconds) {
    // At a share of 0.5 a shot of 8 seconds becomes 4, one of 1.5 stops at 1 and one of 0.6 stays,
    // so the sum can remain above the target.
    const double share = targetSeconds / total;
    for (Shot& s : shots) {
      const double length = s.Out - s.In;
      s.Out = s.In + std::min(length, std::max(kShortestShot, length * share));
    }
  }
  for (Shot& s : shots) s.Heard = Heard(clips[s.Clip], s.In, s.Out);
  return shots;
}

}  // namespace torvan::demo
