// SourceID of a 100 MiB file against a bare read-and-hash in this process.
// Both open the file (in the page cache), read its first 4 MiB through a
// 256 KiB buffer and hash them with OpenSSL's SHA-1, so the ratio is what
// SourceID adds: its header line (size, time, lower-cased names) and its
// stream reads. Runs in pairs, order alternating. Last line: "sourceid <ratio> ratio".
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/support/interrupt.h"
#include "core/media/probe.h"

namespace {

constexpr std::size_t kHashed = 4 * 1024 * 1024;
constexpr int kRuns = 31;

// Reads the first kHashed bytes of `path` and hashes them; false on failure.
bool BareHash(const std::string& path, std::vector<char>& buf) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return false;
  std::size_t left = kHashed;
  while (left > 0) {
    const std::size_t got = std::fread(buf.data(), 1, std::min(left, buf.size()), f.get());
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), got);
    left -= got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  return left == 0 && EVP_DigestFinal_ex(ctx.get(), digest, &len) == 1 && len == 20;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  using torvan::bench::Median;
  using torvan::bench::Seconds;
  fs::path dir = fs::temp_directory_path() / "torvan-bench-sourceid";
  torvan::bench::RemoveOnInterrupt(dir);
  fs::create_directories(dir);
  fs::path file = dir / "clip.mp4";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int i = 0; i < 100; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  std::vector<char> buf(256 * 1024);
  auto ours = [&] {
    auto id = torvan::SourceID(file.string(), "CARD", "DCIM/clip.mp4");
    if (!id.Ok()) std::abort();
  };
  auto bare = [&] {
    if (!BareHash(file.string(), buf)) std::abort();
  };
  // Warm the cache and both code paths once.
  ours();
  bare();

  std::vector<double> oursMs, bareMs;
  auto timed = [](std::vector<double>& into, const auto& fn) {
    return [&into, &fn] {
      const auto start = std::chrono::steady_clock::now();
      fn();
      into.push_back(Seconds(std::chrono::steady_clock::now() - start) * 1000);
    };
  };
  for (int i = 0; i < kRuns; ++i) torvan::bench::InTurn(i, timed(oursMs, ours), timed(bareMs, bare));
  fs::remove_all(dir);
  std::printf("SourceID %.2f ms, bare read + SHA-1 of 4 MiB %.2f ms (medians of %d)\n", Median(oursMs),
              Median(bareMs), kRuns);
  std::printf("sourceid %.2f ratio\n", Median(oursMs) / Median(bareMs));
  return 0;
}
