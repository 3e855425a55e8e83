// The demo's rough cut: the user's clips in order, each split into shots at
// the shot changes and loud moments the program found, shortened together
// when they run longer than the film asked for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "demo/camera.h"

namespace torvan::demo {

struct Shot {
  std::size_t Clip = 0;  // index into the clip list
  double In = 0;         // seconds within the clip
  double Out = 0;
  std::string Heard;  // what the sound was, for the AV script
};

// Pieces shorter than this join the piece before them.
inline constexpr double kShortestShot = 1.0;

// Each clip with a known length (its picture's, PictureSeconds) is split at its "cut" events and at the
// start of its "loud_onset" and "loud_sustained" events, in clip order. When
// the pieces run longer than `targetSeconds` (0 or less: no limit), each
// keeps its start and is shortened in proportion, to no less than
// kShortestShot (or its own length when that is shorter).
std::vector<Shot> PlanCut(const std::vector<Camera>& clips, double targetSeconds);

// "m:ss" of a time in seconds within a clip.
std::string ClipTime(double seconds);

}  // namespace torvan::demo
