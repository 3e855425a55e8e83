// FFmpeg's output lines: the encoder's progress lines, the sound level file
// and the shot file. Any text gives readings and events within bounds.
#include <cmath>

#include "check.h"
#include "core/media/analyse.h"
#include "core/media/proxy.h"

namespace {

using torvan::fuzz::Check;

bool Finite(const torvan::Event& e) {
  return std::isfinite(e.Start) && std::isfinite(e.End) && (!e.LevelDB || std::isfinite(*e.LevelDB));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first line is a duration for the progress and sound readings (as
  // FFprobe would give it), the rest is FFmpeg's output.
  const auto [first, rest] = torvan::fuzz::SplitLine(torvan::fuzz::Text(data, size));
  double duration = 0;
  for (char c : first) duration = duration * 10 + (c >= '0' && c <= '9' ? c - '0' : 1);

  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t nl = rest.find('\n', pos);
    if (nl == std::string_view::npos) nl = rest.size();
    if (auto f = torvan::progressFraction(rest.substr(pos, nl - pos), duration)) {
      Check(*f >= 0 && *f <= 1, "progress lies between 0 and 1");
    }
    pos = nl + 1;
  }

  const auto samples = torvan::parseLoudness(rest);
  for (const auto& s : samples) Check(std::isfinite(s.t) && s.t >= 0 && std::isfinite(s.db), "a reading is finite");
  const auto sound = torvan::classifyLoudness(samples, duration);
  Check(sound.size() <= 400, "at most 400 sound events");
  for (std::size_t i = 0; i < sound.size(); ++i) {
    Check(Finite(sound[i]), "a sound event is finite");
    Check(i == 0 || sound[i - 1].Start <= sound[i].Start, "sound events are in time order");
  }

  const auto shots = torvan::parseShots(rest);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    Check(Finite(shots[i]) && shots[i].Kind == "cut", "a shot change is a finite cut");
    Check(i == 0 || shots[i].Start > shots[i - 1].Start, "shot changes move forward");
  }

  const std::string last = torvan::lastLine(rest);
  Check(last.find_first_of("\r\n") == std::string::npos, "the last line is one line");
  return 0;
}
