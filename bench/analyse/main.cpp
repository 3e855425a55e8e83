// Analyse of a 20 s 720-line proxy against the same FFmpeg command run bare
// in a folder of its own. Prints "analyse RATIO ratio".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/analyse.h"
#include "core/proxy.h"
#include "support/media.h"

using namespace torvan;
using namespace torvan::bench;
namespace fs = std::filesystem;

int main() {
  constexpr int kRuns = 5;
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const fs::path proxy = scratch.Path() / "proxy.mp4";
  if (Error err = MakeProxy({}, tools, clip.Path.string(), clip.Info, proxy.string(), 720, 24, nullptr)) {
    std::fprintf(stderr, "MakeProxy failed: %s\n", err.Message().c_str());
    return 1;
  }
  const auto args = analysisArgs(proxy.string(), clip.Info.HasAudio);

  std::vector<double> oursTimes, bareTimes;
  for (int i = 0; i < kRuns; ++i) {
    auto runBare = [&] {
      fs::path work = scratch.Path() / ("bare-" + std::to_string(i));
      fs::create_directory(work);
      bareTimes.push_back(BareRunSeconds(tools.FFmpeg, args, work));
      fs::remove_all(work);
    };
    auto runOurs = [&] {
      auto start = std::chrono::steady_clock::now();
      auto result = Analyse({}, tools, proxy.string(), clip.Info);
      oursTimes.push_back(SecondsSince(start));
      if (!result.Ok() || result->Shots.empty() || result->Sound.empty()) {
        std::fprintf(stderr, "Analyse failed: %s\n", result.Err().Message().c_str());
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
    std::printf("run %d: Analyse %.3f s, bare ffmpeg %.3f s\n", i + 1, oursTimes.back(), bareTimes.back());
    std::fflush(stdout);
  }
  double o = Median(oursTimes), b = Median(bareTimes);
  std::printf("median: Analyse %.3f s, bare ffmpeg %.3f s\n", o, b);
  std::printf("analyse %.3f ratio\n", o / b);
  return 0;
}
