// SourceID of a 100 MiB file against `head -c 4194304 FILE | sha1sum` of the
// same file, both with the file in the page cache.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "core/media/probe.h"

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "torvan-bench-sourceid";
  fs::create_directories(dir);
  fs::path file = dir / "clip.mp4";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int i = 0; i < 100; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const std::string cmd = "head -c 4194304 '" + file.string() + "' | sha1sum > /dev/null";
  // Warm the cache and both code paths once.
  (void)torvan::SourceID(file.string(), "CARD", "DCIM/clip.mp4");
  if (std::system(cmd.c_str()) != 0) return 1;

  double ours = torvan::bench::MedianMs(9, [&] {
    auto id = torvan::SourceID(file.string(), "CARD", "DCIM/clip.mp4");
    if (!id.Ok()) std::abort();
  });
  double ref = torvan::bench::MedianMs(9, [&] {
    if (std::system(cmd.c_str()) != 0) std::abort();
  });
  fs::remove_all(dir);
  std::printf("SourceID %.2f ms, head | sha1sum %.2f ms\n", ours, ref);
  std::printf("sourceid %.2f ratio\n", ours / ref);
  return 0;
}
