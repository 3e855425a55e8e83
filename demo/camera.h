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
#include "core/media/probe.h"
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
  // Start timecode "HH:MM:SS:FF" (";" or "." before the frames when
  // drop-frame), or empty.
  std::string Timecode;
  double Duration = 0;  // seconds, of the whole file (the sound may run on past the picture)
  // What the camera file itself tells (ReadCameraFile): the picture's own
  // length in frames at the clip's rate, and the sound's samples per second;
  // 0 when unknown.
  int64_t PictureFrames = 0;
  int64_t AudioRate = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t AudioChannels = 0;
  std::vector<Event> Sound;  // "loud_onset", "loud_sustained", "quiet"
  std::vector<Event> Shots;  // "cut"
};

// The camera details body of a "source_meta" call. Members may be missing;
// one of the wrong kind fails it.
Result<Camera> CameraFromJSON(std::string_view body);

// Reads the camera file at the clip's path with FFprobe for what the camera
// details leave out: the picture's own length and the sound's rate. A file
// that can't be read leaves the clip as it is.
void ReadCameraFile(std::stop_token cancel, const Tools& tools, Camera& c);

// The frame rate to work in: the clip's, or 25/1 when it is unknown.
struct Rate {
  int64_t Num = 25;
  int64_t Den = 1;
  double FPS() const { return double(Num) / double(Den); }
  // Whole frames per second as timecode counts them (29.97 counts 30).
  int64_t Base() const;
  // 29.97 and 59.94: the rates whose timecode may drop frame numbers.
  bool DropsFrames() const;
  friend bool operator==(const Rate&, const Rate&) = default;
};
Rate RateOf(const Camera& c);

// The clip's picture length in its own frames: PictureFrames when known,
// else the file's Duration at its rate.
int64_t PictureFrames(const Camera& c);
// The picture's length in seconds.
double PictureSeconds(const Camera& c);

// True when `timecode` counts drop-frame: ";" or "." before its frames, at a
// rate that drops frame numbers.
bool DropFrame(std::string_view timecode, const Rate& rate);
// The start timecode in frames at `rate` (counted the drop-frame way when
// DropFrame); 0 when it is empty or unreadable.
int64_t TimecodeFrames(std::string_view timecode, const Rate& rate);
// Frames as "HH:MM:SS:FF" at the rate's whole-frame base, or drop-frame as
// "HH:MM:SS;FF" (at a rate that drops frame numbers).
std::string FormatTimecode(int64_t frames, const Rate& rate, bool dropFrame = false);

}  // namespace torvan::demo
