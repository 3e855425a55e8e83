// ExtractResult against `unzip -q` on the same package: the median time of
// each over several runs, printed as a ratio (ours ÷ unzip).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/support/interrupt.h"
#include "core/platform/platform.h"
#include "core/roughcut/result_package.h"

namespace fs = std::filesystem;
using namespace torvan;
using bench::InTurn;
using bench::Median;
using bench::Seconds;

namespace {

constexpr int kRuns = 5;
constexpr std::uint64_t kPackageBytes = 200ull << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "extract bench: %s\n", what.c_str());
  std::exit(1);
}

platform::ProcessResult Run(const fs::path& dir, const std::string& program, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.Program = platform::FindOnSearchPath(program);
  if (o.Program.empty()) Fail("no " + program + " on the search path");
  o.Args = std::move(args);
  o.WorkDir = dir;
  auto r = platform::RunProcess({}, o);
  if (!r) Fail(r.Err().Message());
  if (r->ExitCode != 0) Fail(program + " failed: " + r->StderrTail);
  return *r;
}

// Timeline-like text: XML lines with random ids and times, and now and then
// an encoded blob (thumbnails, waveforms), so it packs about as well as real
// editor files do.
std::string EditorFile(std::mt19937_64& gen, std::size_t bytes) {
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.reserve(bytes + 256);
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<timeline>\n";
  char line[256];
  while (s.size() < bytes) {
    if (gen() % 4 == 0) {
      s += "  <blob>";
      for (int i = 0; i < 160; ++i) s += kB64[gen() % 64];
      s += "</blob>\n";
    } else {
      std::snprintf(line, sizeof line,
                    "  <clip ref=\"r%08llx\" offset=\"%llu/24000s\" duration=\"%llu/24000s\" start=\"%llu/24000s\" "
                    "name=\"Clip %llu\"/>\n",
                    static_cast<unsigned long long>(gen() & 0xFFFFFFFF), static_cast<unsigned long long>(gen() % 9999999),
                    static_cast<unsigned long long>(gen() % 99999), static_cast<unsigned long long>(gen() % 9999999),
                    static_cast<unsigned long long>(gen() % 9999));
      s += line;
    }
  }
  s.resize(bytes);
  return s;
}


}  // namespace

int main() {
  const fs::path root = platform::TempDir() / ("torvan-bench-extract-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  bench::RemoveOnInterrupt(root);
  fs::create_directories(root / "src");
  const fs::path zip = root / "package.zip";

  // Files of editor sizes (a quarter to four MiB) in a few folders. A first
  // batch tells how well they pack; enough are made to fill the package.
  std::mt19937_64 gen(7);
  std::uint64_t written = 0;
  int n = 0;
  const char* folders[] = {"Final Cut Pro", "DaVinci Resolve", "Premiere Pro", "Scripts"};
  auto addFile = [&] {
    std::size_t size = (256u << 10) + gen() % (4u << 20);
    fs::path file = root / "src" / folders[n % 4] / ("Rough cut " + std::to_string(n) + ".xml");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << EditorFile(gen, size);
    written += size;
    ++n;
  };
  while (n < 8) addFile();
  Run(root / "src", "zip", {"-q", "-r", zip.string(), "."});
  const double packing = static_cast<double>(fs::file_size(zip)) / static_cast<double>(written);
  fs::remove(zip);
  while (static_cast<double>(written) * packing < static_cast<double>(kPackageBytes)) addFile();
  Run(root / "src", "zip", {"-q", "-r", zip.string(), "."});
  const auto packed = fs::file_size(zip);
  std::printf("package: %d files, %.1f MiB packed, %.1f MiB unpacked\n", n, packed / 1048576.0, written / 1048576.0);

  std::vector<double> ours, theirs;
  for (int i = 0; i < kRuns; ++i) {
    fs::path a = root / "ours";
    fs::path b = root / "unzip";
    fs::remove_all(a, ec);
    fs::remove_all(b, ec);

    // Each run alternates which goes first, so neither always inherits the
    // other's pending disk writes.
    auto runOurs = [&] {
      auto t0 = std::chrono::steady_clock::now();
      Extraction got = ExtractResult(zip, a);
      auto t1 = std::chrono::steady_clock::now();
      if (got.Err) Fail(got.Err.Message());
      if (got.Files.size() != static_cast<std::size_t>(n)) Fail("wrong number of files unpacked");
      ours.push_back(Seconds(t1 - t0));
    };
    auto runUnzip = [&] {
      fs::create_directories(b);
      auto t0 = std::chrono::steady_clock::now();
      Run(b, "unzip", {"-q", zip.string(), "-d", b.string()});
      auto t1 = std::chrono::steady_clock::now();
      theirs.push_back(Seconds(t1 - t0));
    };
    InTurn(i, runOurs, runUnzip);
    std::printf("run %d: ExtractResult %.3f s, unzip -q %.3f s\n", i + 1, ours.back(), theirs.back());
  }
  fs::remove_all(root, ec);
  const double ratio = Median(ours) / Median(theirs);
  std::printf("median: ExtractResult %.3f s, unzip -q %.3f s\n", Median(ours), Median(theirs));
  std::printf("extract %.3f ratio\n", ratio);
  return 0;
}
