/*
 * Works out the job's phase afresh on each call by comparing elapsed time with the stretch
 * lengths, so no timer or stored progress is needed. The time before the names are confirmed
 * counts from Started and the rest from Confirmed, because the user's wait has no set length.
 */
#include "demo/job_clock.h"

#include <algorithm>
#include <cmath>

namespace torvan::demo {
namespace {

double Seconds(Moment from, Moment to) { return std::chrono::duration<double>(to - from).count(); }

// Progress from `from` to `to` percent over a stretch, `done` (0 to 1) of it behind.
double Between(double from, double to, double done) { return from + (to - from) * std::clamp(done, 0.0, 1.0); }

}  // namespace

JobPhase PhaseAt(const JobTimes& job, Moment now) {
  const double pace = job.Pace > 0 ? job.Pace : 1;
  const double t = Seconds(job.Started, now) / pace;  // seconds at pace 1
  const int clips = std::max(job.Clips, 1);

  // Tested first so that a failed job stays failed. At pace 1 this happens after 34 seconds, at 5
  // + 50 * 30 / 48 = 36.25 percent.
  if (job.Fail && t >= kQueuedSeconds + kFailAfterSeconds) {
    return {"failed", "Couldn’t finish", "", Between(5, 55, kFailAfterSeconds / kProcessingSeconds)};
  }
  if (t < kQueuedSeconds) return {"queued", "Started — getting your footage ready", "", 2};
  if (t < kQueuedSeconds + kProcessingSeconds) {
    const double done = (t - kQueuedSeconds) / kProcessingSeconds;
    static const char* labels[] = {"Watching your footage", "Listening to what’s said",
                                   "Finding the people and places"};
    const int part = std::min(2, static_cast<int>(done * 3));
    // Each third goes through the clips once.
    const double inPart = done * 3 - part;
    // Halfway through processing, done * 3 is 1.5: part 1, half done, which with 4 clips shows
    // clip 3. The min keeps rounding from passing the last clip.
    const int clip = std::min(clips, 1 + static_cast<int>(inPart * clips));
    return {"processing", labels[part], "Clip " + std::to_string(clip) + " of " + std::to_string(clips),
            std::floor(Between(5, 55, done) * 10) / 10};
  }
  if (!job.Confirmed) return {"awaiting_confirmation", "Waiting for you to check the names", "", 60};

  // A `now` before the confirmation counts as zero.
  const double u = std::max(0.0, Seconds(*job.Confirmed, now) / pace);
  if (u < kAssemblingSeconds) {
    return {"assembling", "Cutting your film", "", std::floor(Between(60, 88, u / kAssemblingSeconds) * 10) / 10};
  }
  if (u < kAssemblingSeconds + kWritingSeconds) {
    return {"writing", "Writing the AV script", "",
            std::floor(Between(88, 99, (u - kAssemblingSeconds) / kWritingSeconds) * 10) / 10};
  }
  return {"complete", "Your rough cut is ready", "", 100};
}

}  // namespace torvan::demo
