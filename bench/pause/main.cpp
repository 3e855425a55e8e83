// How fast Pause ends the worker, in every place it can be: reading a clip,
// making a proxy, analysing, each service call, the upload (while the server
// still reads the body, and once it has it all), the retry wait and the
// import wait and send. A run pauses only once its own request is being held
// by the server (and the previous run's held request has let go), so each
// pause lands in the place named. For each place the median over the runs of
// the time from Pause() to Running() turning false; the figure is the worst
// place's median. For scale the same run measures how long a bare FFmpeg
// takes to end after SIGKILL. Last line: "pause <ms> ms".
#include <fcntl.h>
#include <httplib.h>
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
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/base/paths.h"
#include "core/pipeline/processor.h"
#include "core/media/proxy.h"
#include "support/fake_service.h"
#include "support/gate.h"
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
// The proxy sent in the mid-body place: one whole 50 MiB chunk, far more
// than the loopback connection buffers, of which the server reads 1 MiB.
constexpr int64_t kMidBodyProxy = int64_t{64} << 20;
constexpr size_t kMidBodyRead = size_t{1} << 20;
constexpr const char* kUploadHost = "uploads.torvan.com";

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

  Gate gate;  // outlives both servers, whose threads may wait on it
  test::FakeService svc;
  const std::string upload = svc.Origin() + "/files/up";
  const std::string uploaded = svc.Origin() + "/files/whole";
  auto held = [&gate](test::Reply reply) {
    return [&gate, reply](const test::Request&) {
      gate.Hold();
      return reply;
    };
  };
  svc.Answer("HEAD", "/files/up", {test::Reply{.Headers = {{"Upload-Offset", "0"}, {"Tus-Resumable", "1.0.0"}}}});
  svc.Handle("PATCH", "/files/up", held(test::Reply{.Status = 204}));
  svc.Answer("HEAD", "/files/whole",
             {test::Reply{.Headers = {{"Upload-Offset", std::to_string(proxySize)}, {"Tus-Resumable", "1.0.0"}}}});
  svc.Handle("POST", "/api/prod_cut_room.php", held(test::Reply{}));
  svc.Handle("POST", kGuestPath, held(test::Reply{}));

  // An upload server that reads the first MiB of a PATCH body and then holds
  // the request, so that the client is still sending when the pause comes.
  const fs::path bigProxy = scratch.Path() / "big-proxy.mp4";
  { std::ofstream(bigProxy, std::ios::binary); }
  fs::resize_file(bigProxy, static_cast<uintmax_t>(kMidBodyProxy));
  const fs::path cert = scratch.Path() / "upload-cert.pem", key = scratch.Path() / "upload-key.pem";
  svc.IssueCertificate(kUploadHost, cert, key);
  httplib::SSLServer midBody(cert.c_str(), key.c_str());
  if (!midBody.is_valid()) Fail("the mid-body upload server could not set up TLS");
  midBody.set_tcp_nodelay(true);
  // HEAD is answered by the GET handlers.
  midBody.Get("/files/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Upload-Offset", "0");
    res.set_header("Tus-Resumable", "1.0.0");
  });
  midBody.Patch("/files/big",
                [&gate](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                  size_t got = 0;
                  read([&](const char*, size_t n) {
                    got += n;
                    if (got < kMidBodyRead) return true;
                    gate.Hold();
                    return false;  // the rest of the body is never read
                  });
                  res.status = 500;
                });
  const int midBodyPort = midBody.bind_to_any_port("127.0.0.1");
  if (midBodyPort <= 0) Fail("the mid-body upload server could not bind");
  std::jthread midBodyThread([&midBody] { midBody.listen_after_bind(); });
  const std::string bigUpload = "https://" + std::string(kUploadHost) + "/files/big";
  HTTPSettings uploadHTTP = UploadHTTP(svc.Settings());
  uploadHTTP.ConnectTo.push_back(std::string(kUploadHost) + ":443:127.0.0.1:" + std::to_string(midBodyPort));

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
  // Requests the gate had seen before the current run started.
  size_t arrivedBefore = 0;
  auto stalledCall = [&](const Processor&, const Queue&) {
    if (!gate.AwaitHeld(arrivedBefore + 1, std::chrono::minutes(1))) Fail("never got to a held-back request");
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
      {"uploading, mid-body",
       [&](Item& it) {
         base(it, stage::kReserved);
         it.Location = bigUpload;
         it.ProxyPath = bigProxy.string();
         it.ProxySize = kMidBodyProxy;
       },
       stalledCall, false, true},
      {"uploading, body sent", [&](Item& it) { base(it, stage::kReserved); it.Location = upload; }, stalledCall, false,
       true},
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
      p.Upload.HTTP = uploadHTTP;
      p.SetProduction(kProd);
      arrivedBefore = gate.Arrived();
      p.Start();
      if (place.fifo) Await([&] { return opened.load(); }, "FFprobe reading the clip");
      place.arrived(p, *q);
      const auto start = Steady::now();
      p.Pause();
      while (p.Running()) std::this_thread::sleep_for(std::chrono::microseconds(50));
      times.push_back(Ms(Steady::now() - start));
      fed.count_down();
      if (place.stalled && !gate.ReleaseAll()) Fail("a held-back request never let go");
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
  gate.Open();
  midBody.stop();
  std::printf("pause %.1f ms\n", worst.second);
  return 0;
}
