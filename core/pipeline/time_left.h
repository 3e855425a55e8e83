// How fast the footage goes and how long is left: plain functions over
// readings the app takes as the clips move, so they can be checked as tables.
//
//   RateMeter sent;                 // bytes of the proxies sent
//   sent.Add(secondsSinceStart, totalSent);
//   auto raw = SecondsLeft({bytesLeft, mediaSecondsToEncode}, sent.PerSecond(), encoded.PerSecond());
//   auto shown = countdown.Update(secondsSinceStart, raw);
//   SpeedLine(12, 40, sent.PerSecond(), shown);
//     // "12 of 40 clips in Torvan · 3.4 MB/s · about 25 min left"
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/queue.h"

namespace torvan {

// A rate measured over a sliding window of cumulative readings (bytes
// sent, seconds of footage encoded).
class RateMeter {
 public:
  explicit RateMeter(double windowSeconds = 120) : window_(windowSeconds) {}

  // A reading of the running total at `at` seconds. A total lower than the
  // last one (work started over) begins the measurement anew.
  void Add(double at, double total);
  // Units per second over the window; none until there is enough to go on:
  // readings spanning at least 10 s in which the total grew.
  std::optional<double> PerSecond() const;

 private:
  struct Reading {
    double At;
    double Total;
  };
  double window_;
  std::deque<Reading> readings_;
};

// What is still to do: bytes to upload (known proxy sizes, and an estimate
// for clips not encoded yet) and seconds of footage to encode.
struct WorkLeft {
  double UploadBytes = 0;
  double MediaSecondsToEncode = 0;
};

// Seconds until the work is done at the measured rates; none when a rate the
// work needs is not measured yet. Clips encoded and uploaded one after the
// other take the sum of both halves; `sideBySide` (the encoding goes on while
// the uploads do) the longer of the two.
std::optional<double> SecondsLeft(const WorkLeft& left, std::optional<double> uploadBytesPerSecond,
                                  std::optional<double> encodedSecondsPerSecond, bool sideBySide = false);

// The time left as shown: follows the estimates smoothly, counts down between
// them, and rises only when estimates stay higher for a while — never for one
// slow chunk.
class Countdown {
 public:
  // Takes the estimate at `at` seconds (none: nothing to go on) and returns
  // what to show.
  std::optional<double> Update(double at, std::optional<double> estimate);

 private:
  std::optional<double> shown_;
  double shownAt_ = 0;
  std::optional<double> higherSince_;
};

// What the clips of the queue still need: the proxies' bytes not yet
// sent and the footage not yet encoded. Clips not probed yet are
// reckoned from their file size, and proxies not made yet from the proxies
// made so far, both in proportion to the footage's length. None when a clip
// still needs an upload and no proxy has been made to reckon from.
std::optional<WorkLeft> LeftOf(const std::vector<Item>& items);

// Running totals of bytes sent and footage encoded, added up from the clips'
// progress as it is seen; they only grow, also when finished clips leave the
// queue or a clip starts over. What an upload taken up again already held
// (seen while it reads "Resuming upload") is not counted as sent.
class ProgressTotals {
 public:
  void Observe(const std::vector<Item>& items);
  double BytesSent() const { return sent_; }
  double Encoded() const { return encoded_; }

 private:
  struct Seen {
    double Sent = 0;
    double Encoded = 0;
  };
  std::map<std::string, Seen> seen_;
  double sent_ = 0;
  double encoded_ = 0;
};

// The muted line beside the progress bar while clips are read or uploaded,
// from the queue as it is seen over time.
class UploadForecast {
 public:
  // The line for the clips at `at` seconds.
  std::string Update(double at, const std::vector<Item>& items);

  // Whether clips are encoded while others upload (the processor's two
  // workers), so that the time left is the longer half.
  bool SideBySide = true;
  // The cap on upload speed in bytes per second, 0 for none: shown in the line.
  double Limit = 0;

 private:
  ProgressTotals totals_;
  RateMeter sent_;
  RateMeter encoded_;
  Countdown countdown_;
};

// "less than a minute", "about 25 min", "about 2 h 10 min".
std::string AboutTime(double seconds);
// "850 KB/s", "3.4 MB/s" (decimal units, as connections are sold).
std::string SpeedText(double bytesPerSecond);
// "2 MB/s", "1.5 MB/s": an upload speed cap, in the megabytes it was set in.
std::string LimitText(double bytesPerSecond);
// "12 of 40 clips in Torvan · 3.4 MB/s · limited to 4 MB/s · about 25 min
// left"; the speed and the time left only when known, the cap only when set.
std::string SpeedLine(int inTorvan, int total, std::optional<double> bytesPerSecond,
                      std::optional<double> secondsLeft, double limit = 0);

}  // namespace torvan
