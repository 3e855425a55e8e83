// Sound and shot analysis: one FFmpeg pass over a finished proxy that yields
// timed sound events (loud stretches, quiet stretches, sudden loud onsets)
// and shot changes.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/media/probe.h"
#include "core/store/queue.h"

namespace torvan {

struct Analysis {
  std::vector<Event> Sound;  // sorted by Start, at most 400
  std::vector<Event> Shots;  // "cut" events in time order
  // The sound was measured and holds nothing to hear (silentThroughout).
  bool Silent = false;
};

// Analyses the proxy at `proxyPath`. Of `info` it uses HasAudio (whether to
// measure sound) and Duration (event ends never pass it). FFmpeg works in a
// fresh "tvcl-analyse-…" folder under the temporary folder, which is removed
// on every way out. A failed or cancelled run gives "analysis failed: …"; a
// cancelled one keeps ErrCancelled() as its cause.
Result<Analysis> Analyse(std::stop_token cancel, const Tools& tools, const std::string& proxyPath,
                         const MediaInfo& info);

// One level reading: the RMS level in dBFS of the half second of sound that
// starts at `t` seconds; silence reads as -120.
struct sample {
  double t = 0;
  double db = 0;
  friend bool operator==(const sample&, const sample&) = default;
};

// The readings of a level file, in file order.
std::vector<sample> parseLoudness(std::string_view text);
// The sound events of a clip `duration` seconds long: loud and quiet runs of
// at least 3 s and loud onsets, sorted by Start, at most 400.
std::vector<Event> classifyLoudness(const std::vector<sample>& samples, double duration);
// True when there is at least one reading and none is above -60 dB: a
// track that was recorded with nothing on it (a microphone off or not
// plugged in), quieter than any room.
bool silentThroughout(const std::vector<sample>& samples);
// The "cut" events of a shot file; a change within 0.5 s of the last kept one
// is dropped.
std::vector<Event> parseShots(std::string_view text);
// The last line of `text` once white space is removed from both ends.
std::string lastLine(std::string_view text);

// FFmpeg's filter graph and whole argument list for one analysis.
std::string analysisGraph(bool hasAudio);
std::vector<std::string> analysisArgs(const std::string& absoluteProxyPath, bool hasAudio);

}  // namespace torvan
