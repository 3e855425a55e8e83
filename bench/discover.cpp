// Discover over a tree of 20,000 files in 400 folders against
// `find DIR -type f -size +63k` on the same tree, in the cache: both walk
// every folder and read the size of every file, as Discover must to keep
// only the clips large enough. Plain `find -type f` (no size read) is the
// second line, for scale. Runs interleaved, order alternating.
// Last line: "discover <ratio> ratio".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/support/interrupt.h"
#include "core/footage/discovery.h"
#include "core/platform/platform.h"

namespace fs = std::filesystem;

namespace {

// 20 folders of 20 folders, 50 files in each of these 400: mostly clips
// (sparse, so the tree costs no disk), a few small clips and camera sidecars.
void MakeTree(const fs::path& root) {
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 20; ++b) {
      fs::path dir = root / ("DAY" + std::to_string(a)) / ("CAM" + std::to_string(b));
      fs::create_directories(dir);
      for (int f = 0; f < 50; ++f) {
        std::string n = std::to_string(f);
        fs::path file;
        uintmax_t size = 8 << 20;
        if (f < 40) {
          file = dir / ("C" + n + (f % 2 ? ".MP4" : ".mov"));
        } else if (f < 45) {
          file = dir / ("S" + n + ".mp4");
          size = 10 << 10;
        } else {
          file = dir / ("C" + n + ".XML");
          size = 2 << 10;
        }
        std::ofstream(file, std::ios::binary) << n;
        fs::resize_file(file, size);
      }
    }
  }
}

}  // namespace

int main() {
  std::random_device rd;
  fs::path root = fs::temp_directory_path() / ("torvan-bench-discover-" + std::to_string(rd()));
  torvan::bench::RemoveOnInterrupt(root);
  MakeTree(root);
  fs::path find = torvan::platform::FindOnSearchPath("find");
  if (find.empty()) {
    std::fprintf(stderr, "find is not on the search path\n");
    return 1;
  }
  torvan::platform::ProcessOptions sized;
  sized.Program = find;
  sized.Args = {root.string(), "-type", "f", "-size", "+63k"};
  torvan::platform::ProcessOptions plain = sized;
  plain.Args = {root.string(), "-type", "f"};

  size_t clips = 0;
  auto ours = [&] {
    auto found = torvan::Discover(root.string());
    if (!found.Ok() || found->size() != 16000) std::abort();
    clips = found->size();
  };
  auto runFind = [](const torvan::platform::ProcessOptions& o) {
    return [&o] {
      auto run = torvan::platform::RunProcess(std::stop_token(), o);
      if (!run.Ok() || run->ExitCode != 0 || run->Stdout.empty()) std::abort();
    };
  };
  auto refSized = runFind(sized);
  auto refPlain = runFind(plain);
  // Warm the cache and every code path once.
  ours();
  refSized();
  refPlain();
  // Interleaved, ours before and after the references in turn, so that a
  // change in the machine's load touches all alike.
  std::vector<double> oursT, sizedT, plainT;
  auto timed = [](std::vector<double>& into, const std::function<void()>& fn) {
    return [&into, fn] { into.push_back(torvan::bench::MedianMs(1, fn)); };
  };
  for (int i = 0; i < 10; ++i) {
    torvan::bench::InTurn(i, timed(oursT, ours), [&] {
      torvan::bench::InTurn(i / 2, timed(sizedT, refSized), timed(plainT, refPlain));
    });
  }
  using torvan::bench::Median;
  const double oursMs = Median(oursT), sizedMs = Median(sizedT), plainMs = Median(plainT);
  fs::remove_all(root);
  std::printf("Discover %.2f ms (%zu clips); find -type f -size +63k %.2f ms (medians of %zu)\n", oursMs, clips,
              sizedMs, oursT.size());
  std::printf("for scale: find -type f (no size read) %.2f ms, Discover %.2f times that\n", plainMs,
              oursMs / plainMs);
  std::printf("discover %.2f ratio\n", oursMs / sizedMs);
  return 0;
}
