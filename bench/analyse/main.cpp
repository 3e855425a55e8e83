// Analyse of a 20 s 720-line proxy against the same FFmpeg command run bare
// in a folder of its own. Prints "analyse RATIO ratio": the median over the
// runs of our time divided by the bare time of the same pair.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/media/analyse.h"
#include "core/media/proxy.h"
#include "support/media.h"

using namespace torvan;
using namespace torvan::bench;
namespace fs = std::filesystem;

int main() {
  constexpr int kRuns = 7;
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const fs::path proxy = scratch.Path() / "proxy.mp4";
  if (Error err = MakeProxy({}, tools, clip.Path.string(), clip.Info, proxy.string(), 720, 24, nullptr)) {
    std::fprintf(stderr, "MakeProxy failed: %s\n", err.Message().c_str());
    return 1;
  }
  const auto bareArgs = analysisArgs(proxy.string(), clip.Info.HasAudio);

  PairedTimes times;
  for (int i = 0; i < kRuns; ++i) {
    double oursWall = 0, oursCpu = 0, bareWall = 0, bareCpu = 0;
    auto runBare = [&] {
      fs::path work = scratch.Path() / ("bare-" + std::to_string(i));
      fs::create_directory(work);
      double cpu = CpuSeconds();
      bareWall = BareRunSeconds(tools.FFmpeg, bareArgs, work);
      bareCpu = CpuSeconds() - cpu;
      fs::remove_all(work);
    };
    auto runOurs = [&] {
      double cpu = CpuSeconds();
      auto start = std::chrono::steady_clock::now();
      auto result = Analyse({}, tools, proxy.string(), clip.Info);
      oursWall = SecondsSince(start);
      oursCpu = CpuSeconds() - cpu;
      if (!result.Ok() || result->Shots.empty() || result->Sound.empty()) {
        std::fprintf(stderr, "Analyse failed: %s\n", result.Err().Message().c_str());
        std::exit(1);
      }
    };
    InTurn(i, runBare, runOurs);
    times.Add(oursWall, bareWall, oursCpu, bareCpu);
  }
  times.Report("analyse", "Analyse");
  return 0;
}
