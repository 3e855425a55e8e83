// A card of five 20 s 1080p clips through the whole processor (probe, proxy,
// analysis, reservation, tus upload, marking, camera details) against the
// stand-in service and the independent tus server, compared with the same
// work done bare: FFprobe and the two FFmpeg commands run directly (programs
// on both sides) and plain libcurl in this process making the same service
// calls and the same upload requests, each on a new handle as ours are. Runs
// in turns, order alternating. Each run also has the processor write its
// diagnostics log as the program does, so that what the log costs shows as
// "pipeline log <median ratio> ratio" (with the log ÷ without). Last line:
// "pipeline <median ratio> ratio".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/footage/discovery.h"
#include "core/media/analyse.h"
#include "core/media/proxy.h"
#include "core/pipeline/processor.h"
#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/media.h"
#include "support/reservation.h"
#include "support/raw_http.h"
#include "support/tus_server.h"

using namespace torvan;
using namespace torvan::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr int kClips = 5;
constexpr int64_t kProd = 42;

}  // namespace

int main() {
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const fs::path card = scratch.Path() / "card";
  const std::vector<fs::path> clips = MakeCard(card, clip.Path, kClips);

  BenchService standIn;
  test::FakeService& svc = standIn.Service;
  test::TusServer& tus = standIn.Tus;
  const auto& client = standIn.Guest;
  const HTTPSettings& upload = standIn.Upload;

  const std::vector<std::string> auth = {"Authorization: Bearer bench-token",
                                         "X-Torvan-Desktop-Authorization: Bearer bench-token",
                                         "Content-Type: application/json", "Accept: application/json"};
  auto service = [&](const std::string& action, const nlohmann::json& body) {
    const RawReply r = RawFetch(upload, {.Method = "POST",
                                         .URL = svc.Origin() + kGuestPath + "?action=" + action + "&prod_id=42",
                                         .Headers = auth,
                                         .Body = body.dump()});
    if (r.Status != 200) Fail(action + " got HTTP " + std::to_string(r.Status));
  };

  int run = 0;
  // The processor's run, with its diagnostics log written or not.
  auto runOurs = [&](bool logging) {
    if (logging && !log::Start({.Folder = scratch.Path() / "logs"})) Fail("the log could not be started");
    const fs::path dir = scratch.Path() / ((logging ? "logged-" : "ours-") + std::to_string(run));
    fs::create_directories(dir / "proxies");
    auto q = LoadQueue(dir);
    auto found = Discover(PathText(card));
    if (!found) Fail(found.Err().Message());
    Add(*q, *found, "A7S", kProd, "Your film");
    Processor p(q, client, tools, PathText(dir));
    p.Upload.HTTP = upload;
    p.SetProduction(kProd);
    const auto start = std::chrono::steady_clock::now();
    p.Start();
    while (p.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = SecondsSince(start);
    if (logging) log::Stop();
    for (const Item& it : q->Snapshot()) {
      if (it.Stage != stage::kDone) Fail("a clip ended " + it.Stage + ": " + it.Error);
    }
    fs::remove_all(dir);
    return seconds;
  };

  auto runBare = [&] {
    const fs::path dir = scratch.Path() / ("bare-" + std::to_string(run));
    fs::create_directories(dir);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < clips.size(); ++i) {
      const std::string source = clips[i].string();
      const std::string proxy = (dir / ("proxy-" + std::to_string(i) + ".mp4")).string();
      BareRunSeconds(tools.FFprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", source});
      BareRunSeconds(tools.FFmpeg, proxyArgs(source, clip.Info, proxy, 720, 24));
      const fs::path work = dir / ("analyse-" + std::to_string(i));
      fs::create_directories(work);
      BareRunSeconds(tools.FFmpeg, analysisArgs(proxy, clip.Info.HasAudio), work);
      const auto size = static_cast<int64_t>(fs::file_size(proxy));

      service("create_upload", {{"prod_id", kProd}, {"original_name", clips[i].filename().string()}});
      const std::vector<std::string> tusHeaders = {"Tus-Resumable: 1.0.0", "Expect:"};
      std::vector<std::string> create = tusHeaders;
      create.insert(create.end(), {"Upload-Length: " + std::to_string(size),
                                   "Upload-Metadata: " + tusMeta({"name", clips[i].filename().string(), "filetype",
                                                                  "video/mp4"})});
      const std::string location =
          RawFetch(upload, {.Method = "POST", .URL = tus.Endpoint(), .Headers = create}).Header("Location");
      if (location.empty()) Fail("the tus server gave no Location");
      RawFetch(upload, {.Method = "HEAD", .URL = location, .Headers = tusHeaders});
      std::FILE* in = std::fopen(proxy.c_str(), "rb");
      if (!in) Fail("could not open " + proxy);
      std::vector<std::string> patch = tusHeaders;
      patch.insert(patch.end(), {"Upload-Offset: 0", "Content-Type: application/offset+octet-stream"});
      const RawReply patched = RawFetch(upload, {.Method = "PATCH",
                                                 .URL = location,
                                                 .Headers = patch,
                                                 .Upload = in,
                                                 .UploadOffset = 0,
                                                 .UploadLength = size});
      std::fclose(in);
      if (patched.Status != 204) Fail("the PATCH got HTTP " + std::to_string(patched.Status));
      service("mark_uploaded", {{"prod_id", kProd}, {"session_uuid", "s"}});
      service("source_meta", {{"prod_id", kProd}, {"source_id", "x"}});
    }
    const double seconds = SecondsSince(start);
    fs::remove_all(dir);
    return seconds;
  };

  // Each run measures the bare tools, the processor, and the processor
  // writing its log, the order turned round every other run.
  PairedTimes times;
  PairedTimes logged("with its log", "without it");
  for (run = 0; run < kRuns; ++run) {
    double ours = 0, bare = 0, withLog = 0, oursCpu = 0, bareCpu = 0, withLogCpu = 0;
    auto measure = [](double& seconds, double& cpu, const std::function<double()>& work) {
      const double before = CpuSeconds();
      seconds = work();
      cpu = CpuSeconds() - before;
    };
    auto measureOurs = [&] { measure(ours, oursCpu, [&] { return runOurs(false); }); };
    auto measureBare = [&] { measure(bare, bareCpu, runBare); };
    auto measureLogged = [&] { measure(withLog, withLogCpu, [&] { return runOurs(true); }); };
    if (run % 2 == 0) {
      measureBare();
      measureOurs();
      measureLogged();
    } else {
      measureLogged();
      measureOurs();
      measureBare();
    }
    times.Add(ours, bare, oursCpu, bareCpu);
    logged.Add(withLog, ours, withLogCpu, oursCpu);
  }
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(scratch.Path() / "logs")) bytes += fs::file_size(e.path());
  std::printf("the diagnostics log took %ju bytes over %d runs\n", bytes, kRuns);
  logged.Report("pipeline log", "the processor, 5 clips, with its log");
  times.Report("pipeline", "the processor, 5 clips");
  return 0;
}
