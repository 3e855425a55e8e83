// DownloadResult of a 200 MiB package from the stand-in service against plain
// libcurl in this process fetching the same address with the same headers to
// a file (what the curl program does, without starting a program): both make
// one new connection, one TLS set-up and one GET, and write the body to disk.
// Runs in pairs, order alternating; the figure is ours ÷ libcurl's medians.
// Last line: "download <ratio> ratio".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/roughcut/result_download.h"
#include "core/roughcut/result_package.h"
#include "core/service/client.h"
#include "support/fake_service.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace torvan;
using bench::InTurn;
using bench::Median;
using bench::Seconds;

namespace {

constexpr int kRuns = 5;
constexpr std::size_t kPackageBytes = std::size_t{200} << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "download bench: %s\n", what.c_str());
  std::exit(1);
}


}  // namespace

int main() {
  // Packed data hardly compresses further: random bytes stand in for it.
  std::string body(kPackageBytes, '\0');
  std::mt19937_64 gen(11);
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(body.data() + i, &v, 8);
  }

  test::FakeService svc;
  svc.Answer("GET", "/api/guest_dedud_cut.php", {test::Reply{.Body = body, .ContentType = "application/zip"}});
  const std::string token = "g-" + std::string(69, 'b');
  auto client = NewClient(svc.Origin(), std::make_shared<const Tokens>(Tokens{.Access = token}));
  client->HTTP = svc.Settings();
  client->Guest = true;

  test::TempDir dir;
  const fs::path ours = dir / "ours.zip";
  const fs::path theirs = dir / "curl.zip";
  const std::string url = svc.Origin() + "/api/guest_dedud_cut.php?action=result";

  const bench::RawRequest get{.URL = url,
                              .Headers = {"Authorization: Bearer " + token,
                                          "X-Torvan-Desktop-Authorization: Bearer " + token,
                                          "User-Agent: TorvanDedudCut/" + std::string(Version), "Accept:"}};

  std::vector<double> oursTimes, curlTimes;
  for (int i = 0; i < kRuns; ++i) {
    std::error_code ec;
    fs::remove(ours, ec);
    fs::remove(theirs, ec);
    auto runOurs = [&] {
      auto t0 = std::chrono::steady_clock::now();
      Error err = DownloadResult({}, *client, ours);
      auto t1 = std::chrono::steady_clock::now();
      if (err) Fail(err.Message());
      if (fs::file_size(ours) != kPackageBytes) Fail("wrong size downloaded");
      oursTimes.push_back(Seconds(t1 - t0));
    };
    auto runCurl = [&] {
      bench::RawRequest request = get;
      auto t0 = std::chrono::steady_clock::now();
      std::FILE* out = std::fopen(theirs.string().c_str(), "wb");
      if (!out) Fail("could not create " + theirs.string());
      request.SaveTo = out;
      const bench::RawReply reply = bench::RawFetch(svc.Settings(), request);
      const bool closed = std::fclose(out) == 0;
      auto t1 = std::chrono::steady_clock::now();
      if (reply.Status != 200 || !closed) Fail("libcurl: HTTP " + std::to_string(reply.Status));
      if (fs::file_size(theirs) != kPackageBytes) Fail("libcurl: wrong size downloaded");
      curlTimes.push_back(Seconds(t1 - t0));
    };
    InTurn(i, runOurs, runCurl);
    std::printf("run %d: DownloadResult %.3f s, libcurl %.3f s\n", i + 1, oursTimes.back(), curlTimes.back());
  }
  std::printf("median: DownloadResult %.3f s, libcurl %.3f s\n", Median(oursTimes), Median(curlTimes));
  std::printf("download %.3f ratio\n", Median(oursTimes) / Median(curlTimes));
  return 0;
}
