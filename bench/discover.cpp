// Discover over a tree of 20,000 files in 400 folders against
// `find DIR -type f` on the same tree, both with the tree in the cache.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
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
  MakeTree(root);
  fs::path find = torvan::platform::FindOnSearchPath("find");
  if (find.empty()) {
    std::fprintf(stderr, "find is not on the search path\n");
    return 1;
  }
  torvan::platform::ProcessOptions opts;
  opts.Program = find;
  opts.Args = {root.string(), "-type", "f"};
  // For comparison only: find reading every file's size, as Discover must
  // for each video file (plain -type f needs no call per file).
  torvan::platform::ProcessOptions sized = opts;
  sized.Args = {root.string(), "-type", "f", "-size", "+63k"};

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
  auto ref = runFind(opts);
  auto refSized = runFind(sized);
  // Warm the cache and every code path once.
  ours();
  ref();
  refSized();
  // Interleaved, so that a change in the machine's load touches all alike.
  std::vector<double> oursT, refT, sizedT;
  for (int i = 0; i < 9; ++i) {
    oursT.push_back(torvan::bench::MedianMs(1, ours));
    refT.push_back(torvan::bench::MedianMs(1, ref));
    sizedT.push_back(torvan::bench::MedianMs(1, refSized));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double oursMs = median(oursT), refMs = median(refT), sizedMs = median(sizedT);
  fs::remove_all(root);
  std::printf("Discover %.2f ms (%zu clips); find -type f %.2f ms; find -type f -size +63k %.2f ms (%.2f ratio)\n",
              oursMs, clips, refMs, sizedMs, oursMs / sizedMs);
  std::printf("discover %.2f ratio\n", oursMs / refMs);
  return 0;
}
