// How the demo's rough-cut job moves on by itself: a pure function of when it
// started, when the user confirmed the names, and the time now. Each stretch
// lasts a set time multiplied by the pace (1 for a person watching, less in
// tests).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace torvan::demo {

using Moment = std::chrono::steady_clock::time_point;

// Lengths of the job's stretches at pace 1, in seconds.
inline constexpr double kQueuedSeconds = 4;
inline constexpr double kProcessingSeconds = 48;
inline constexpr double kAssemblingSeconds = 20;
inline constexpr double kWritingSeconds = 12;
// A job set to fail does so this far into the processing.
inline constexpr double kFailAfterSeconds = 30;

struct JobTimes {
  Moment Started;
  std::optional<Moment> Confirmed;  // when the names were confirmed
  double Pace = 1;
  bool Fail = false;  // the job fails part-way through the processing
  int Clips = 0;      // how many clips it cuts (for the stage detail)
};

// Where the job is at one moment: its status value, the label people read,
// a stage detail and its percentage.
struct JobPhase {
  std::string Status;  // "queued", "processing", "awaiting_confirmation", "assembling", "writing",
                       // "complete" or "failed"
  std::string Label;
  std::string Detail;
  double Progress = 0;
  friend bool operator==(const JobPhase&, const JobPhase&) = default;
};

JobPhase PhaseAt(const JobTimes& job, Moment now);

// The message of a job that the demo was set to fail.
inline constexpr const char* kDemoFailure =
    "The demo was set to fail here, to show what happens when a rough cut can’t be finished.";

}  // namespace torvan::demo
