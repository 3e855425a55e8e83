// MakeProxy of a 20 s 1080p clip against the same FFmpeg command run bare.
// Prints "proxy RATIO ratio": our median time over the bare median.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/proxy.h"
#include "support/media.h"

using namespace torvan;
using namespace torvan::bench;

int main() {
  constexpr int kRuns = 5;
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const std::string ours = (scratch.Path() / "ours.mp4").string();
  const std::string bare = (scratch.Path() / "bare.mp4").string();

  std::vector<double> oursTimes, bareTimes;
  for (int i = 0; i < kRuns; ++i) {
    // Alternate which goes first, so drift in the machine's load evens out.
    auto runBare = [&] {
      bareTimes.push_back(BareRunSeconds(tools.FFmpeg, proxyArgs(clip.Path.string(), clip.Info, bare, 720, 24)));
    };
    auto runOurs = [&] {
      double last = 0;
      auto start = std::chrono::steady_clock::now();
      Error err = MakeProxy({}, tools, clip.Path.string(), clip.Info, ours, 720, 24, [&](double f) { last = f; });
      oursTimes.push_back(SecondsSince(start));
      if (err || last <= 0) {
        std::fprintf(stderr, "MakeProxy failed: %s\n", err.Message().c_str());
        std::exit(1);
      }
    };
    if (i % 2 == 0) {
      runBare();
      runOurs();
    } else {
      runOurs();
      runBare();
    }
    std::printf("run %d: MakeProxy %.3f s, bare ffmpeg %.3f s\n", i + 1, oursTimes.back(), bareTimes.back());
    std::fflush(stdout);
  }
  double o = Median(oursTimes), b = Median(bareTimes);
  std::printf("median: MakeProxy %.3f s, bare ffmpeg %.3f s\n", o, b);
  std::printf("proxy %.3f ratio\n", o / b);
  return 0;
}
