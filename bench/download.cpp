// DownloadResult of a 200 MiB package from the stand-in service against the
// curl program fetching the same address with the same headers, both to a
// file: the median time of each over several runs, printed as a ratio
// (ours ÷ curl). Last line: "download <ratio> ratio".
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
#include "core/service/client.h"
#include "core/platform/platform.h"
#include "core/roughcut/result_package.h"
#include "core/roughcut/result_download.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace torvan;
using bench::InTurn;
using bench::Median;
using bench::Seconds;

namespace {

constexpr int kRuns = 5;
// 200 << 20 is 209,715,200 bytes. Both downloads are checked against this size, and it divides by
// 8, so the fill loop in main leaves no tail of zeros.
constexpr std::size_t kPackageBytes = std::size_t{200} << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "download bench: %s\n", what.c_str());
  std::exit(1);
}


}  // namespace

int main() {
  const fs::path curl = platform::FindOnSearchPath("curl");
  if (curl.empty()) Fail("no curl on the search path");

  // Packed data hardly compresses further: random bytes stand in for it.
  std::string body(kPackageBytes, '\0');
  // The fixed seed gives the same package bytes in every run of the bench.
  std::mt19937_64 gen(11);
  // The bound keeps each 8-byte copy inside the body; the last one starts at 209,715,192.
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

  platform::ProcessOptions curlRun;
  curlRun.Program = curl;
  // -f turns an HTTP error status into a non-zero exit code, which runCurl checks, and -S still
  // prints the error under -s, so Fail has text to show. "Accept:" with no value drops the header
  // curl would add by itself.
  curlRun.Args = {"-s", "-S", "-f", "--cacert", svc.CAFile().string(), "--connect-to", svc.Settings().ConnectTo.at(0),
                  "-H", "Authorization: Bearer " + token, "-H", "X-Torvan-Desktop-Authorization: Bearer " + token,
                  "-A", "TorvanDedudCut/" + std::string(Version), "-H", "Accept:", "-o", theirs.string(), url};

  std::vector<double> oursTimes, curlTimes;
  for (int i = 0; i < kRuns; ++i) {
    // Both old files go before either clock starts, so each side creates its file afresh and the
    // deletion is not timed.
    std::error_code ec;
    fs::remove(ours, ec);
    fs::remove(theirs, ec);
    auto runOurs = [&] {
      auto t0 = std::chrono::steady_clock::now();
      Error err = DownloadResult({}, *client, ours);
      // The clock stops before the error and size checks, so they cost neither side any time.
      auto t1 = std::chrono::steady_clock::now();
      if (err) Fail(err.Message());
      if (fs::file_size(ours) != kPackageBytes) Fail("wrong size downloaded");
      oursTimes.push_back(Seconds(t1 - t0));
    };
    auto runCurl = [&] {
      auto t0 = std::chrono::steady_clock::now();
      // The time for curl includes starting its process and waiting for it to end.
      auto r = platform::RunProcess({}, curlRun);
      auto t1 = std::chrono::steady_clock::now();
      if (!r) Fail(r.Err().Message());
      if (r->ExitCode != 0) Fail("curl failed: " + r->StderrTail);
      if (fs::file_size(theirs) != kPackageBytes) Fail("curl: wrong size downloaded");
      curlTimes.push_back(Seconds(t1 - t0));
    };
    // Both lambdas must have run by the time this returns, as the line below prints the last entry
    // of each list.
    InTurn(i, runOurs, runCurl);
    std::printf("run %d: DownloadResult %.3f s, curl %.3f s\n", i + 1, oursTimes.back(), curlTimes.back());
  }
  std::printf("median: DownloadResult %.3f s, curl %.3f s\n", Median(oursTimes), Median(curlTimes));
  // A ratio of the two medians, not a median of per-run ratios: 0.5 s against 0.4 s gives 1.250,
  // and below 1 means DownloadResult was faster.
  std::printf("download %.3f ratio\n", Median(oursTimes) / Median(curlTimes));
  return 0;
}
