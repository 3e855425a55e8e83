// A card of five 20 s 1080p clips through the whole processor (probe, proxy,
// analysis, reservation, tus upload, marking, camera details) against the
// stand-in service and the independent tus server, compared with the same
// work done bare: FFprobe and the two FFmpeg commands run directly and curl
// making the same service calls and the same upload. Runs in pairs, order
// alternating. Last line: "pipeline <median ratio> ratio".
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/media/analyse.h"
#include "core/footage/discovery.h"
#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/pipeline/processor.h"
#include "core/media/proxy.h"
#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/media.h"
#include "support/tus_server.h"

using namespace torvan;
using namespace torvan::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr int kClips = 5;
constexpr int64_t kProd = 42;
constexpr const char* kGuestPath = "/api/guest_dedud_cut.php";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pipeline: %s\n", what.c_str());
  std::exit(1);
}

std::string ReservationReply(const std::string& endpoint, int n) {
  return nlohmann::json{{"session_uuid", "s-" + std::to_string(n)}, {"asset_id", n},
                        {"version_id", n},                          {"upload_endpoint", endpoint},
                        {"upload_token", "tok"},                    {"direct_tus_location", ""},
                        {"upload_expires_at", ""}}
      .dump();
}

// Runs curl with `args` and returns what it wrote; exits when it fails.
std::string Curl(const std::vector<std::string>& args) {
  platform::ProcessOptions run;
  run.Program = "/usr/bin/curl";
  run.Args = {"-sS", "--fail"};
  run.Args.insert(run.Args.end(), args.begin(), args.end());
  auto r = platform::RunProcess({}, run);
  if (!r) Fail("curl: " + r.Err().Message());
  if (r->ExitCode != 0) Fail("curl failed: " + r->StderrTail);
  return r->Stdout;
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > name.size() + 1 && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        line[name.size()] == ':') {
      std::string v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ')) v.erase(v.begin());
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
      return v;
    }
  }
  return {};
}

}  // namespace

int main() {
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const fs::path card = scratch.Path() / "card";
  fs::create_directories(card / "DCIM" / "100MEDIA");
  std::vector<fs::path> clips;
  for (int i = 1; i <= kClips; ++i) {
    clips.push_back(card / "DCIM" / "100MEDIA" / ("C000" + std::to_string(i) + ".MP4"));
    fs::copy_file(clip.Path, clips.back());
  }

  test::FakeService svc;
  test::TusServer tus(svc);
  int reservations = 0;
  std::mutex mu;
  svc.Handle("POST", kGuestPath, [&](const test::Request& r) {
    if (r.Param("action") != "create_upload") return test::Reply{.Body = R"({"ok": true})"};
    std::lock_guard lock(mu);
    return test::Reply{.Body = ReservationReply(tus.Endpoint(), ++reservations)};
  });
  auto client = NewClient(svc.Origin(), std::make_shared<const Tokens>(Tokens{.Access = "bench-token"}));
  client->HTTP = svc.Settings();
  client->Guest = true;
  const HTTPSettings upload = UploadHTTP(tus.Settings());

  std::vector<std::string> curlTLS = {"--cacert", svc.CAFile().string()};
  for (const auto& c : upload.ConnectTo) curlTLS.insert(curlTLS.end(), {"--connect-to", c});
  const std::vector<std::string> auth = {"-H", "Authorization: Bearer bench-token", "-H",
                                         "X-Torvan-Desktop-Authorization: Bearer bench-token", "-H",
                                         "Content-Type: application/json", "-H", "Accept: application/json"};
  auto service = [&](const std::string& action, const nlohmann::json& body) {
    std::vector<std::string> a = curlTLS;
    a.insert(a.end(), auth.begin(), auth.end());
    a.insert(a.end(), {"-X", "POST", "--data-binary", body.dump(),
                       svc.Origin() + kGuestPath + "?action=" + action + "&prod_id=42"});
    return Curl(a);
  };

  int run = 0;
  auto runOurs = [&] {
    const fs::path dir = scratch.Path() / ("ours-" + std::to_string(run));
    fs::create_directories(dir / "proxies");
    auto q = LoadQueue(dir);
    auto found = Discover(PathText(card));
    if (!found) Fail(found.Err().Message());
    Add(*q, *found, "A7S", kProd, "Your film");
    Processor p(q, client, tools, PathText(dir));
    p.Upload.HTTP = upload;
    const auto start = std::chrono::steady_clock::now();
    p.Start();
    while (p.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = SecondsSince(start);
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
      std::vector<std::string> create = curlTLS;
      create.insert(create.end(), {"-X", "POST", "-D", "-", "-o", "/dev/null", "-H", "Tus-Resumable: 1.0.0", "-H",
                                   "Upload-Length: " + std::to_string(size), "-H",
                                   "Upload-Metadata: " + tusMeta({"name", clips[i].filename().string(), "filetype",
                                                                  "video/mp4"}),
                                   tus.Endpoint()});
      const std::string location = HeaderValue(Curl(create), "Location");
      if (location.empty()) Fail("the tus server gave no Location");
      std::vector<std::string> head = curlTLS;
      head.insert(head.end(), {"-I", "-H", "Tus-Resumable: 1.0.0", location});
      Curl(head);
      std::vector<std::string> patch = curlTLS;
      patch.insert(patch.end(), {"-X", "PATCH", "-T", proxy, "-o", "/dev/null", "-H", "Tus-Resumable: 1.0.0", "-H",
                                 "Upload-Offset: 0", "-H", "Content-Type: application/offset+octet-stream", "-H",
                                 "Expect:", location});
      Curl(patch);
      service("mark_uploaded", {{"prod_id", kProd}, {"session_uuid", "s"}});
      service("source_meta", {{"prod_id", kProd}, {"source_id", "x"}});
    }
    const double seconds = SecondsSince(start);
    fs::remove_all(dir);
    return seconds;
  };

  PairedTimes times;
  for (run = 0; run < kRuns; ++run) {
    double ours = 0, bare = 0, oursCpu = 0, bareCpu = 0;
    auto measureOurs = [&] {
      const double cpu = CpuSeconds();
      ours = runOurs();
      oursCpu = CpuSeconds() - cpu;
    };
    auto measureBare = [&] {
      const double cpu = CpuSeconds();
      bare = runBare();
      bareCpu = CpuSeconds() - cpu;
    };
    InTurn(run, measureBare, measureOurs);
    times.Add(ours, bare, oursCpu, bareCpu);
  }
  times.Report("pipeline", "the processor, 5 clips");
  return 0;
}
