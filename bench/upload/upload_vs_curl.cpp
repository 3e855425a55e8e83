// Throughput of TusUpload against plain libcurl in this process making the
// same requests to the same independent tus server over loopback HTTPS: a
// POST to create the upload, a HEAD for its offset, then one raw PATCH per
// 50 MiB chunk read from the same file, each request on a new handle (a new
// connection and TLS set-up, as ours makes). Runs in pairs, order
// alternating; the figure is ours ÷ libcurl's in bytes per second, from the
// medians of five runs each. Last line: "upload_vs_curl <ratio> ratio".
#include <cstdio>
#include <memory>

#include "support/raw_http.h"
#include "upload/common.h"

int main() {
  using namespace torvan;
  using namespace torvan::bench;
  const std::string name = "upload_vs_curl";
  constexpr int kRuns = 5;

  UploadRig rig(512 * MiB);
  const std::size_t chunks = static_cast<std::size_t>((rig.size + kTusChunkSize - 1) / kTusChunkSize);
  const std::vector<std::string> tus = {"Tus-Resumable: 1.0.0", "Origin: " + kOrigin, "Expect:"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), tus.begin(), tus.end());
    return more;
  };

  auto theirs = [&]() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(rig.file.string().c_str(), "rb"), &std::fclose);
    if (!in) Fail(name, "could not open the file");
    const RawReply created = RawFetch(
        rig.options.HTTP,
        {.Method = "POST",
         .URL = rig.server.Endpoint(),
         .Headers = with({"Upload-Length: " + std::to_string(rig.size),
                          "Upload-Metadata: " + tusMeta({"name", "source.mp4", "filename", "source.mp4", "filetype",
                                                         "video/mp4", "torvanSessionId", "bench",
                                                         "torvanProductionId", "1", "torvanVersionId", "0"}),
                          "X-Torvan-Upload-Token: bench-token", "Content-Type:"})});
    const std::string address = created.Header("Location");
    if (created.Status != 201 || address.empty()) {
      Fail(name, "libcurl could not create an upload: HTTP " + std::to_string(created.Status));
    }
    const RawReply head = RawFetch(rig.options.HTTP, {.Method = "HEAD", .URL = address, .Headers = with({})});
    if (head.Header("Upload-Offset") != "0") Fail(name, "the new upload does not start at 0");
    for (std::int64_t off = 0; off < rig.size; off += kTusChunkSize) {
      const RawReply patched =
          RawFetch(rig.options.HTTP, {.Method = "PATCH",
                                      .URL = address,
                                      .Headers = with({"Upload-Offset: " + std::to_string(off),
                                                       "Content-Type: application/offset+octet-stream"}),
                                      .Upload = in.get(),
                                      .UploadOffset = off,
                                      .UploadLength = std::min(kTusChunkSize, rig.size - off)});
      if (patched.Status != 204) Fail(name, "libcurl's PATCH got HTTP " + std::to_string(patched.Status));
    }
    const double ms = MsSince(start);
    rig.Collect(name, address);
    return ms;
  };

  std::vector<double> ours, ref;
  for (int i = 0; i < kRuns; ++i) {
    InTurn(i, [&] { ours.push_back(rig.Ours(name)); }, [&] { ref.push_back(theirs()); });
  }
  const double oursMs = Median(ours), refMs = Median(ref);
  std::printf("file: %lld MiB in %zu chunks, median of %d runs each\n", static_cast<long long>(rig.size / MiB),
              chunks, kRuns);
  std::printf("reference: libcurl %.0f ms, %.1f MiB/s\n", refMs, MiBPerSecond(rig.size, refMs));
  std::printf("ours: TusUpload %.0f ms, %.1f MiB/s\n", oursMs, MiBPerSecond(rig.size, oursMs));
  std::printf("upload_vs_curl %.2f ratio\n", refMs / oursMs);
  return 0;
}
