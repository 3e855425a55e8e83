// The camera details of one uploaded clip, as the program records them with
// the service ("source_meta"): what the demo's made-up findings and its
// result package are built from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/store/queue.h"

namespace torvan::demo {

struct Camera {
  int64_t VersionID = 0;
  std::string SourceID;
  std::string FileName;  // the camera file's name
  std::string Path;      // where it is on the user's computer
  std::string CardLabel;
  int64_t Size = 0;
  int64_t RateNum = 0;  // frame rate as a fraction; 0 when unknown
  int64_t RateDen = 0;
  std::string Timecode;  // start timecode "HH:MM:SS:FF" (";" before the frames when drop-frame), or empty
  double Duration = 0;   // seconds
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t AudioChannels = 0;
  std::vector<Event> Sound;  // "loud_onset", "loud_sustained", "quiet"
  std::vector<Event> Shots;  // "cut"
};

// The camera details body of a "source_meta" call. Members may be missing;
// one of the wrong kind fails it.
Result<Camera> CameraFromJSON(std::string_view body);

// The frame rate to work in: the clip's, or 25/1 when it is unknown.
struct Rate {
  int64_t Num = 25;
  int64_t Den = 1;
  double FPS() const { return double(Num) / double(Den); }
  // Whole frames per second as timecode counts them (29.97 counts 30).
  int64_t Base() const;
};
Rate RateOf(const Camera& c);

// The start timecode in frames at `rate`; 0 when it is empty or unreadable.
int64_t TimecodeFrames(std::string_view timecode, const Rate& rate);
// Frames as "HH:MM:SS:FF" at the rate's whole-frame base.
std::string FormatTimecode(int64_t frames, const Rate& rate);

}  // namespace torvan::demo
