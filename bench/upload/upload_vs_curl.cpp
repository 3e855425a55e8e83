// Throughput of TusUpload against the curl program sending the same chunks
// as raw requests (a POST to create the upload, then one PATCH per 50 MiB
// chunk, each chunk cut out into a file of its own before the clock starts),
// to the same independent tus server over loopback HTTPS. Runs alternate;
// the figure is ours ÷ curl's in bytes per second, from the medians of five
// runs each. Last line: "upload_vs_curl <ratio> ratio".
#include <fstream>

#include "core/platform/platform.h"
#include "upload/common.h"

int main() {
  using namespace torvan;
  using namespace torvan::bench;
  const std::string name = "upload_vs_curl";
  constexpr int kRuns = 5;

  const auto curl = platform::FindOnSearchPath("curl");
  if (curl.empty()) Fail(name, "curl is not on the search path; run scripts/setup");

  UploadRig rig(512 * MiB);
  struct Chunk {
    std::filesystem::path file;
    std::int64_t offset;
  };
  std::vector<Chunk> chunks;
  {
    std::ifstream in(rig.file, std::ios::binary);
    std::vector<char> buf(static_cast<std::size_t>(kTusChunkSize));
    for (std::int64_t off = 0; off < rig.size; off += kTusChunkSize) {
      const auto n = static_cast<std::streamsize>(std::min(kTusChunkSize, rig.size - off));
      in.read(buf.data(), n);
      Chunk c{rig.dir / ("chunk-" + std::to_string(chunks.size())), off};
      std::ofstream out(c.file, std::ios::binary);
      out.write(buf.data(), n);
      if (!in || !out) Fail(name, "could not cut the file into chunks");
      chunks.push_back(c);
    }
  }

  const std::vector<std::string> common = {"-sS", "--cacert", rig.authority.CAFile().string(), "--connect-to",
                                           rig.server.ConnectTo(), "-H", "Tus-Resumable: 1.0.0", "-H", "Expect:"};
  auto runCurl = [&](std::vector<std::string> args) {
    platform::ProcessOptions run;
    run.Program = curl;
    run.Args = common;
    run.Args.insert(run.Args.end(), args.begin(), args.end());
    auto result = platform::RunProcess({}, run);
    if (!result) Fail(name, result.Err().Message());
    if (result->ExitCode != 0) Fail(name, "curl failed: " + result->StderrTail);
    return result->Stdout;
  };

  auto theirs = [&]() {
    const auto start = std::chrono::steady_clock::now();
    const std::string created = runCurl({"-o", "/dev/null", "-w", "%{http_code} %header{location}", "-X", "POST",
                                         "-H", "Upload-Length: " + std::to_string(rig.size), rig.server.Endpoint()});
    if (created.rfind("201 ", 0) != 0) Fail(name, "curl could not create an upload: " + created);
    const std::string address = created.substr(4);
    for (const Chunk& c : chunks) {
      const std::string status =
          runCurl({"-o", "/dev/null", "-w", "%{http_code}", "-X", "PATCH", "-H",
                   "Upload-Offset: " + std::to_string(c.offset), "-H", "Content-Type: application/offset+octet-stream",
                   "-T", c.file.string(), address});
      if (status != "204") Fail(name, "curl's PATCH got " + status);
    }
    const double ms = MsSince(start);
    rig.Collect(name, address);
    return ms;
  };

  std::vector<double> ours, ref;
  for (int i = 0; i < kRuns; ++i) {
    ours.push_back(rig.Ours(name));
    ref.push_back(theirs());
  }
  const double oursMs = Median(ours), refMs = Median(ref);
  std::printf("file: %lld MiB in %zu chunks, median of %d runs each\n", static_cast<long long>(rig.size / MiB),
              chunks.size(), kRuns);
  std::printf("reference: curl %.0f ms, %.1f MiB/s\n", refMs, MiBPerSecond(rig.size, refMs));
  std::printf("ours: TusUpload %.0f ms, %.1f MiB/s\n", oursMs, MiBPerSecond(rig.size, oursMs));
  std::printf("upload_vs_curl %.2f ratio\n", refMs / oursMs);
  return 0;
}
