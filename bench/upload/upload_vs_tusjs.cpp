// Throughput of TusUpload against tus-js-client, both sending the same
// 512 MiB file in 50 MiB chunks to the same independent tus server over
// loopback HTTPS; tus-js-client times its own upload, so Node's start-up is
// not counted. Runs in pairs, order alternating; the figure is ours ÷ theirs
// in bytes per second, from the medians of five runs each.
// Last line: "upload_vs_tusjs <ratio> ratio".
#include <nlohmann/json.hpp>

#include "core/platform/platform.h"
#include "upload/common.h"

int main() {
  using namespace torvan;
  using namespace torvan::bench;
  const std::string name = "upload_vs_tusjs";
  constexpr int kRuns = 5;

  const std::filesystem::path client = std::filesystem::path(TORVAN_TEST_SUPPORT_DIR) / "node" / "tus-client";
  if (!std::filesystem::exists(client / "node_modules" / "tus-js-client")) {
    Fail(name, "tus-js-client is not installed in " + client.string() + "; run scripts/setup");
  }
  const auto node = platform::FindOnSearchPath("node");
  if (node.empty()) Fail(name, "node is not on the search path");

  UploadRig rig(512 * MiB);
  const std::string endpoint =
      "https://uploads.torvan.com:" + std::to_string(rig.server.Port()) + "/files";

  auto theirs = [&]() {
    platform::ProcessOptions run;
    run.Program = node;
    run.Args = {(client / "upload.js").string(), "--endpoint", endpoint, "--file", rig.file.string(),
                "--ca", rig.authority.CAFile().string(), "--chunk-size", std::to_string(kTusChunkSize)};
    auto result = platform::RunProcess({}, run);
    if (!result) Fail(name, result.Err().Message());
    if (result->ExitCode != 0) Fail(name, "tus-js-client failed: " + result->StderrTail);
    auto j = nlohmann::json::parse(result->Stdout, nullptr, false);
    if (!j.is_object() || !j.contains("ms") || !j.contains("url")) Fail(name, "unexpected output: " + result->Stdout);
    rig.Collect(name, j["url"].get<std::string>());
    return j["ms"].get<double>();
  };

  std::vector<double> ours, ref;
  for (int i = 0; i < kRuns; ++i) {
    InTurn(i, [&] { ours.push_back(rig.Ours(name)); }, [&] { ref.push_back(theirs()); });
  }
  const double oursMs = Median(ours), refMs = Median(ref);
  std::printf("file: %lld MiB in chunks of %lld MiB, median of %d runs each\n",
              static_cast<long long>(rig.size / MiB), static_cast<long long>(kTusChunkSize / MiB), kRuns);
  std::printf("reference: tus-js-client %.0f ms, %.1f MiB/s\n", refMs, MiBPerSecond(rig.size, refMs));
  std::printf("ours: TusUpload %.0f ms, %.1f MiB/s\n", oursMs, MiBPerSecond(rig.size, oursMs));
  std::printf("upload_vs_tusjs %.2f ratio\n", refMs / oursMs);
  return 0;
}
