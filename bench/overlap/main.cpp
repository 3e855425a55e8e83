// A card of eight 20 s 1080p clips (real FFmpeg) through the whole processor
// against the stand-in service and the independent tus server, with its two
// workers side by side (encoding while uploading) and one clip after another
// (each clip is added only once the one before it is through all its stages,
// as one worker would take them), in runs that take turns.
//
// Capped: the upload speed cap is set from one clip's encode and analysis
// measured just before each pair, so that a proxy's upload takes about as long as
// the work that makes it; the figure
// is the wall time side by side over the wall time one clip at a time (goal at
// most 0.60; the ideal is about one half plus one clip's ramp). Uncapped: the
// same on loopback at full speed (goal at most 1.05: side by side must not
// slow a fast line). Also the most proxies seen on disk at once (at most 3).
// TORVAN_BENCH_RUNS sets the number of pairs (default 3).
// Last line: "overlap <capped ratio> ratio".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/paths.h"
#include "core/footage/discovery.h"
#include "core/media/analyse.h"
#include "core/media/proxy.h"
#include "core/pipeline/processor.h"
#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/media.h"
#include "support/reservation.h"
#include "support/tus_server.h"

using namespace torvan;
using namespace torvan::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kClips = 8;
constexpr int64_t kProd = 42;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int FilesIn(const fs::path& dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

}  // namespace

int main() {
  int pairs = 3;
  if (const char* runs = std::getenv("TORVAN_BENCH_RUNS")) pairs = std::max(1, std::atoi(runs));
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const fs::path card = scratch.Path() / "card";
  MakeCard(card, clip.Path, kClips);
  std::printf("machine load (1, 5, 15 min) at start: %s on %u cores\n", LoadAverage().c_str(),
              std::thread::hardware_concurrency());
  std::fflush(stdout);

  BenchService service;
  const auto& client = service.Guest;
  const HTTPSettings& upload = service.Upload;

  // One clip's local half, as the processor does it (the encode, then the
  // analysis of the proxy), sets the cap: its upload then takes as long.
  // Measured again before each pair, so that the cap follows the machine's
  // load.
  auto measureCap = [&] {
    const fs::path probe = scratch.Path() / "measure.mp4";
    const auto encodeStart = std::chrono::steady_clock::now();
    if (Error err = MakeProxy({}, tools, PathText(clip.Path), clip.Info, PathText(probe), 720, 24, {})) {
      Fail(err.Message());
    }
    const double encode = SecondsSince(encodeStart);
    const auto analyseStart = std::chrono::steady_clock::now();
    if (auto found = Analyse({}, tools, PathText(probe), clip.Info); !found) Fail(found.Err().Message());
    const double analyse = SecondsSince(analyseStart);
    const auto proxySize = static_cast<double>(fs::file_size(probe));
    fs::remove(probe);
    const double cap = proxySize / (encode + analyse);
    std::printf("one clip: encode %.1f s, analysis %.1f s, a %.2f MB proxy; cap %.3f MB/s\n", encode, analyse,
                proxySize / 1e6, cap / 1e6);
    std::fflush(stdout);
    return cap;
  };

  int run = 0;
  int peak = 0;  // proxies on disk at once, over the side-by-side runs
  auto card8 = [&](bool overlap, double limit) {
    const fs::path dir = scratch.Path() / ("run-" + std::to_string(run) + (overlap ? "-two" : "-one"));
    fs::create_directories(dir / "proxies");
    auto q = LoadQueue(dir);
    auto found = Discover(PathText(card));
    if (!found) Fail(found.Err().Message());
    // One clip after another: each is added once the last one is through.
    const std::size_t atOnce = overlap ? found->size() : 1;
    Processor p(q, client, tools, PathText(dir));
    p.Upload.HTTP = upload;
    p.SetProduction(kProd);
    p.UploadLimit->Set(static_cast<int64_t>(limit));
    std::mutex peakMu;
    p.OnChange = [&] {
      const int n = FilesIn(dir / "proxies");
      std::lock_guard lock(peakMu);
      if (overlap && n > peak) peak = n;
    };
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t from = 0; from < found->size(); from += atOnce) {
      const auto end = found->begin() + static_cast<std::ptrdiff_t>(std::min(found->size(), from + atOnce));
      Add(*q, std::vector<Found>(found->begin() + static_cast<std::ptrdiff_t>(from), end), "A7S", kProd,
          "Your film");
      p.Start();
      while (p.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = SecondsSince(start);
    for (const Item& it : q->Snapshot()) {
      if (it.Stage != stage::kDone) Fail("a clip ended " + it.Stage + ": " + it.Error);
    }
    fs::remove_all(dir);
    return seconds;
  };

  auto measure = [&](const char* name, bool capped) {
    std::vector<double> two, one, ratios;
    for (run = 0; run < pairs; ++run) {
      const double limit = capped ? measureCap() : 0;
      double a = 0, b = 0;
      InTurn(run, [&] { a = card8(true, limit); }, [&] { b = card8(false, limit); });
      two.push_back(a);
      one.push_back(b);
      ratios.push_back(a / b);
      std::printf("%s pair %d: side by side %.1f s, one at a time %.1f s, ratio %.3f (load %s)\n", name, run + 1, a, b,
                  a / b, LoadAverage().c_str());
      std::fflush(stdout);
    }
    std::printf("%s: median side by side %.1f s, one at a time %.1f s, ratio %.3f\n", name, Median(two), Median(one),
                Median(ratios));
    return Median(ratios);
  };

  const double capped = measure("capped", true);
  const double uncapped = measure("uncapped loopback", false);
  std::printf("capped ratio %.3f (goal <= 0.60); uncapped loopback ratio %.3f (goal <= 1.05); "
              "peak proxies on disk %d (goal <= 3)\n",
              capped, uncapped, peak);
  std::printf("machine load (1, 5, 15 min) at end: %s\n", LoadAverage().c_str());
  std::printf("overlap %.3f ratio\n", capped);
  return 0;
}
