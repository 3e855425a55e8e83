// Shared pieces of the media benchmarks: a generated 20 s 1080p clip, a bare
// FFmpeg run for reference, timing and medians.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/media/probe.h"
#include "core/store/queue.h"

namespace torvan::bench {

// A folder under the system's temporary folder, removed on destruction.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Prints what went wrong, after the benchmark's name, and exits.
[[noreturn]] void Fail(const std::string& what);

// The FFmpeg and FFprobe on the search path; exits when missing.
Tools FindRealTools();

// A 20 s 1920x1080 clip at 25 frames per second with cuts and a sound track
// of quiet, steady and loud stretches, and what a probe reads from it.
struct BenchClip {
  std::filesystem::path Path;
  MediaInfo Info;
};
BenchClip MakeBenchClip(const std::filesystem::path& dir);

// A camera card at `card`: `count` copies of `clip` as DCIM/100MEDIA/C0001.MP4
// and on; returns their paths in order.
std::vector<std::filesystem::path> MakeCard(const std::filesystem::path& card, const std::filesystem::path& clip,
                                            int count);

// Runs `program` with `args` directly, output thrown away, in `workDir`
// (empty: ours); exits when it fails. Returns the wall time.
double BareRunSeconds(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir = {});

double SecondsSince(std::chrono::steady_clock::time_point start);

// Processor time used so far by this process and its finished children.
double CpuSeconds();

// Times of ours and the reference, run in pairs one right after the other
// (alternating which goes first), so that a change in the machine's load
// hits both sides of a pair alike.
class PairedTimes {
 public:
  // `ours` and `reference` name the two sides in what is printed.
  explicit PairedTimes(const char* ours = "ours", const char* reference = "bare ffmpeg")
      : oursName_(ours), referenceName_(reference) {}
  void Add(double ours, double bare, double oursCpu, double bareCpu);
  // Prints the medians, and the median of the per-pair ratios as the figure.
  void Report(const char* name, const char* what) const;

 private:
  const char* oursName_;
  const char* referenceName_;
  std::vector<double> ours_, bare_, oursCpu_, bareCpu_, ratios_;
};

}  // namespace torvan::bench
