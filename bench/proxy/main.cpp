// MakeProxy of a 20 s 1080p clip against the same FFmpeg command run bare.
// Prints "proxy RATIO ratio": the median over the runs of our time divided
// by the bare time of the same pair.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/media/proxy.h"
#include "support/media.h"

using namespace torvan;
using namespace torvan::bench;

int main() {
  constexpr int kRuns = 7;
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const std::string ours = (scratch.Path() / "ours.mp4").string();
  const std::string bare = (scratch.Path() / "bare.mp4").string();
  const auto bareArgs = proxyArgs(clip.Path.string(), clip.Info, bare, 720, 24);

  PairedTimes times;
  for (int i = 0; i < kRuns; ++i) {
    double oursWall = 0, oursCpu = 0, bareWall = 0, bareCpu = 0;
    auto runBare = [&] {
      double cpu = CpuSeconds();
      bareWall = BareRunSeconds(tools.FFmpeg, bareArgs);
      bareCpu = CpuSeconds() - cpu;
    };
    auto runOurs = [&] {
      double last = 0;
      double cpu = CpuSeconds();
      auto start = std::chrono::steady_clock::now();
      Error err = MakeProxy({}, tools, clip.Path.string(), clip.Info, ours, 720, 24, [&](double f) { last = f; });
      oursWall = SecondsSince(start);
      oursCpu = CpuSeconds() - cpu;
      if (err || last <= 0) {
        std::fprintf(stderr, "MakeProxy failed: %s\n", err.Message().c_str());
        std::exit(1);
      }
    };
    InTurn(i, runBare, runOurs);
    times.Add(oursWall, bareWall, oursCpu, bareCpu);
  }
  times.Report("proxy", "MakeProxy");
  return 0;
}
