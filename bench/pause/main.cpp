// How fast Pause ends the worker, in every place it can be: reading a clip,
// making a proxy, analysing, each service call, the upload, the retry wait
// and the import wait and send. For each place the median over the runs of
// the time from Pause() to Running() turning false; the figure is the worst
// place's median. For scale the same run measures how long a bare FFmpeg
// takes to end after SIGKILL. Last line: "pause <ms> ms".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/base/paths.h"
#include "core/pipeline/processor.h"
#include "core/media/proxy.h"
#include "support/fake_service.h"
#include "support/media.h"

extern char** environ;

using namespace torvan;
using namespace torvan::bench;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
constexpr int64_t kProd = 42;
constexpr const char* kGuestPath = "/api/guest_dedud_cut.php";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pause: %s\n", what.c_str());
  std::exit(1);
}

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits until `done` holds; exits after a minute.
void Await(const std::function<bool()>& done, const char* what) {
  const auto end = Steady::now() + std::chrono::minutes(1);
  while (!done()) {
    if (Steady::now() > end) Fail(std::string("never got to ") + what);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Time from SIGKILL to the end of a bare FFmpeg that is encoding `source`.
double BareKillMs(const Tools& tools, const std::string& source, const fs::path& out) {
  std::vector<std::string> args = {tools.FFmpeg, "-nostdin", "-v", "error", "-y", "-i", source,
                                   "-c:v", "libx264", "-preset", "veryfast", out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, tools.FFmpeg.c_str(), nullptr, nullptr, argv.data(), environ) != 0) Fail("spawn");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Steady::now();
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Ms(Steady::now() - start);
}

}  // namespace

int main() {
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const fs::path proxy = scratch.Path() / "proxy.mp4";
  if (Error err = MakeProxy({}, tools, clip.Path.string(), clip.Info, proxy.string(), 720, 24, {})) {
    Fail(err.Message());
  }
  const int64_t proxySize = static_cast<int64_t>(fs::file_size(proxy));

  test::FakeService svc;
  const std::string upload = svc.Origin() + "/files/up";
  const std::string uploaded = svc.Origin() + "/files/whole";
  svc.Answer("HEAD", "/files/up", {test::Reply{.Headers = {{"Upload-Offset", "0"}, {"Tus-Resumable", "1.0.0"}}}});
  svc.Answer("PATCH", "/files/up", {test::Reply{.Status = 204, .Stall = true}});
  svc.Answer("HEAD", "/files/whole",
             {test::Reply{.Headers = {{"Upload-Offset", std::to_string(proxySize)}, {"Tus-Resumable", "1.0.0"}}}});
  svc.Answer("POST", "/api/prod_cut_room.php", {test::Reply{.Stall = true}});
  svc.Answer("POST", kGuestPath, {test::Reply{.Stall = true}});
  auto client = NewClient(svc.Origin(), std::make_shared<const Tokens>(Tokens{.Access = "bench-token"}));
  client->HTTP = svc.Settings();
  client->Guest = true;

  // One place to pause in: the item (if any) it starts with, and how to tell
  // that the worker has got there.
  struct Place {
    std::string name;
    std::function<void(Item&)> item;  // empty: no item, an import instead
    std::function<void(const Processor&, const Queue&)> arrived;
    bool fifo = false;     // the camera file is a pipe that FFprobe waits on
    bool stalled = false;  // the service holds the reply back
  };
  auto statusIs = [](std::string prefix) {
    return [prefix](const Processor&, const Queue& q) {
      Await([&] {
        auto items = q.Snapshot();
        return !items.empty() && items[0].Status.rfind(prefix, 0) == 0;
      }, prefix.c_str());
    };
  };
  auto stalledCall = [&](const Processor&, const Queue&) {
    Await([&] { return svc.WaitForStalled(1, std::chrono::milliseconds(5)); }, "a held-back request");
  };
  auto afterAMoment = [](const Processor&, const Queue&) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  auto base = [&](Item& it, Stage s) {
    it.ID = "0123456789abcdef0123456789abcdef01234567";
    it.ProductionID = kProd;
    it.Path = clip.Path.string();
    it.Stage = s;
    it.Info = clip.Info;
    it.ProxyPath = proxy.string();
    it.ProxySize = proxySize;
    it.Reservation = torvan::Reservation{"s-1", 1, 2, "", "", "", ""};
  };
  std::vector<Place> places = {
      {"reading the clip", [&](Item& it) { base(it, stage::kQueued); it.ProxyPath.clear(); },
       statusIs("Reading"), true},
      {"making the proxy", [&](Item& it) { base(it, stage::kProbed); it.ProxyPath.clear(); }, statusIs("Making proxy")},
      {"analysing", [&](Item& it) { base(it, stage::kProxied); },
       [&](const Processor& p, const Queue& q) {
         statusIs("Listening")(p, q);
         std::this_thread::sleep_for(std::chrono::milliseconds(200));  // FFmpeg under way
       }},
      {"reserving", [&](Item& it) { base(it, stage::kAnalysed); }, stalledCall, false, true},
      {"uploading", [&](Item& it) { base(it, stage::kReserved); it.Location = upload; }, stalledCall, false, true},
      {"marking uploaded", [&](Item& it) { base(it, stage::kReserved); it.Location = uploaded; }, stalledCall, false,
       true},
      {"recording camera details", [&](Item& it) { base(it, stage::kUploaded); }, stalledCall, false, true},
      {"waiting to retry",
       [&](Item& it) {
         base(it, stage::kQueued);
         it.Path = (scratch.Path() / "no such clip.mp4").string();
         it.ProxyPath.clear();
       },
       statusIs("Retrying"), false},
      {"sending an import", {}, stalledCall, false, true},
      {"waiting for imports", {}, afterAMoment, false},
  };

  std::vector<std::pair<std::string, double>> medians;
  for (const Place& place : places) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
      const fs::path dir = scratch.Path() / ("data-" + std::to_string(run));
      fs::create_directories(dir / "proxies");
      auto q = LoadQueue(dir);
      std::jthread feeder;
      std::latch fed(1);
      std::atomic<bool> opened = false;
      if (place.item) {
        auto it = std::make_shared<Item>();
        place.item(*it);
        if (place.fifo) {
          it->Path = (dir / "pipe.mp4").string();
          ::mkfifo(it->Path.c_str(), 0600);
          feeder = std::jthread([path = it->Path, &fed, &opened] {
            int fd = ::open(path.c_str(), O_WRONLY);  // FFprobe has it open and waits for data
            opened = true;
            fed.wait();
            if (fd >= 0) ::close(fd);
          });
        }
        q->Update([&] { q->Items.push_back(it); });
      } else {
        TimelineImport imp;
        imp.ID = "t";
        imp.ProductionID = kProd;
        imp.Status = "waiting";
        if (place.name == "waiting for imports") imp.NextTry = *Timestamp::Parse("2999-01-01T00:00:00Z");
        q->Update([&] { q->Imports = {imp}; });
      }
      if (!client->Tokens()) client->SetTokens(std::make_shared<const Tokens>(Tokens{.Access = "bench-token"}));
      Processor p(q, client, tools, PathText(dir));
      p.Upload.HTTP = UploadHTTP(svc.Settings());
      p.Start();
      if (place.fifo) Await([&] { return opened.load(); }, "FFprobe reading the clip");
      place.arrived(p, *q);
      const auto start = Steady::now();
      p.Pause();
      while (p.Running()) std::this_thread::sleep_for(std::chrono::microseconds(50));
      times.push_back(Ms(Steady::now() - start));
      fed.count_down();
      if (place.stalled) svc.Release();
      feeder = {};
      fs::remove_all(dir);
    }
    medians.emplace_back(place.name, Median(times));
    std::printf("%-26s median %7.2f ms, slowest %7.2f ms\n", place.name.c_str(), Median(times),
                *std::max_element(times.begin(), times.end()));
    std::fflush(stdout);
  }

  std::vector<double> bare;
  for (int run = 0; run < kRuns; ++run) bare.push_back(BareKillMs(tools, clip.Path.string(), scratch.Path() / "k.mp4"));
  std::printf("reference: a bare FFmpeg ends %.2f ms after SIGKILL (median of %d)\n", Median(bare), kRuns);

  auto worst = *std::max_element(medians.begin(), medians.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
  std::printf("worst: %s\n", worst.first.c_str());
  std::printf("pause %.1f ms\n", worst.second);
  return 0;
}
