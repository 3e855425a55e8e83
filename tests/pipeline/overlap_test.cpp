// The two workers side by side: a clip uploads while the next ones are
// encoded, no more than two proxies wait beside the one uploading, a pause or
// a sign-out met by either worker stops both, and an upload shows where it
// stands from its first byte: resuming, the bytes on their way within one
// chunk, and the pause before a retry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "core/footage/discovery.h"
#include "core/upload/tus.h"
#include "pipeline/rig.h"
#include "support/clips.h"
#include "upload/tus_util.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::Rig;
using test::Statuses;

constexpr int64_t kProd = 42;
constexpr int64_t MiB = 1024 * 1024;

// Waits until `done` holds; false when `bound` passed first.
bool Until(const std::function<bool()>& done, std::chrono::milliseconds bound = 2min) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int FilesIn(const fs::path& dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

Item Parked(int n, const Stage& stage, const std::string& dir = "/nowhere") {
  Item it;
  it.ID = test::HexID(n);
  it.ProductionID = kProd;
  it.Path = dir + "/C000" + std::to_string(n) + ".MP4";
  it.RelPath = "C000" + std::to_string(n) + ".MP4";
  it.Stage = stage;
  it.Status = "Waiting";
  return it;
}

TEST(Overlap, ClipsAreEncodedWhileOneUploadsAndAtMostTwoWaitBesideIt) {
  std::atomic<int> peak = 0;  // proxies on disk, as seen at every change
  Rig rig;
  rig.StartTus();
  const fs::path card = rig.dir / "card";
  fs::create_directories(card);
  for (int i = 1; i <= 4; ++i) test::MakeClip(card / ("C000" + std::to_string(i) + ".MP4"), test::ClipSpec{});
  auto found = Discover(PathText(card));
  ASSERT_TRUE(found);
  ASSERT_TRUE(Add(*rig.q, *found, "", kProd, "Film").Errors.empty());
  rig.p->OnChange = [&] {
    const int n = FilesIn(rig.Proxies());
    for (int seen = peak; n > seen && !peak.compare_exchange_weak(seen, n);) {
    }
  };
  // The first clip's upload is held up at its end.
  rig.Script("mark_uploaded", {Reply{.Stall = true}, Reply{}});

  rig.p->Start();
  ASSERT_TRUE(rig.svc.WaitForStalled(1));
  // Meanwhile the next two are made and wait for the line; the fourth is not
  // begun while three proxies are on disk.
  ASSERT_TRUE(Until([&] { return rig.At(1).Stage == stage::kAnalysed && rig.At(2).Stage == stage::kAnalysed; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rig.At(0).Stage, stage::kReserved);
  for (int i : {1, 2}) EXPECT_EQ(rig.At(i).Status, "Waiting to upload");
  EXPECT_EQ(rig.At(3).Stage, stage::kQueued);
  EXPECT_EQ(FilesIn(rig.Proxies()), 3);
  EXPECT_TRUE(rig.p->Running());

  rig.svc.Release();
  ASSERT_TRUE(rig.WaitStopped(3min));
  std::vector<std::string> want;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rig.At(i).Stage, stage::kDone);
    // One clip after the other on the network, in queue order.
    want.insert(want.end(), {"create_upload", "mark_uploaded", "source_meta"});
    const auto reserve = nlohmann::json::parse(rig.Calls("create_upload").at(i).Body);
    EXPECT_EQ(reserve["metadata"]["source_id"], rig.At(i).ID);
  }
  EXPECT_EQ(rig.Actions(), want);
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(FilesIn(rig.Proxies()), 0);
}

// Another order's clips left in the queue past their proxy (the order in
// use changed) neither take this order's room for proxies nor keep the
// network worker turning: this order's clip goes through, the run ends, and
// nothing of theirs is touched or sent.
TEST(Overlap, AnotherOrdersClipsNeitherHoldTheRoomNorTheNetwork) {
  constexpr int64_t kOther = 7;
  for (const Stage& other : {stage::kProxied, stage::kAnalysed, stage::kReserved}) {
    SCOPED_TRACE(other);
    Rig rig;
    rig.StartTus();
    const int others = Processor::kProxiesAhead + 1;
    for (int n = 1; n <= others; ++n) {
      Item it = Parked(10 + n, other);
      it.ProductionID = kOther;
      it.ProxyPath = "/nowhere/" + it.ID + ".mp4";
      if (other == stage::kReserved) {
        it.Reservation.emplace();
        it.Reservation->SessionUUID = "other-" + std::to_string(n);
        it.Location = "https://uploads.torvan.com/files/other-" + std::to_string(n);
      }
      rig.Add(it);
    }
    const fs::path card = rig.dir / "card";
    fs::create_directories(card);
    test::MakeClip(card / "C0001.MP4", test::ClipSpec{});
    auto found = Discover(PathText(card));
    ASSERT_TRUE(found);
    ASSERT_TRUE(Add(*rig.q, *found, "", kProd, "Film").Errors.empty());

    rig.p->Start();
    ASSERT_TRUE(rig.WaitStopped(90s)) << "the run never ended";
    EXPECT_EQ(rig.At(others).Stage, stage::kDone);
    for (int i = 0; i < others; ++i) {
      EXPECT_EQ(rig.At(i).Stage, other);
      EXPECT_EQ(rig.At(i).Status, "Waiting");
    }
    EXPECT_EQ(rig.Actions(), (std::vector<std::string>{"create_upload", "mark_uploaded", "source_meta"}));
    for (const test::Request& r : rig.svc.Requests()) {
      EXPECT_NE(r.Param("prod_id"), std::to_string(kOther)) << r.Path;
      if (!r.Body.empty()) {
        const auto body = nlohmann::json::parse(r.Body, nullptr, false);
        EXPECT_FALSE(body.is_object() && body.value("prod_id", int64_t{0}) == kOther) << r.Body;
      }
    }
  }
}

// The order changes while a clip of it is under way (another code entered):
// once its call returns, nothing more of it is sent, and it waits, as paused,
// with what the service granted; the new order's clip goes through in the
// same run.
TEST(Overlap, AProductionChangedMidRunSendsNothingMoreForTheOldOne) {
  constexpr int64_t kNew = 77;
  Rig rig;
  Item old = Parked(1, stage::kAnalysed);
  old.ProxyPath = "/nowhere/" + old.ID + ".mp4";
  old.ProxySize = 1000;
  rig.Add(old);
  Item next = Parked(2, stage::kUploaded);
  next.ProductionID = kNew;
  next.Reservation.emplace();
  next.Reservation->SessionUUID = "s-77";
  rig.Add(next);
  rig.Script("create_upload",
             {Reply{.Body = test::ReservationReply("s-1", "https://up.torvan.com/files/abc"), .Stall = true}});

  rig.p->Start();
  ASSERT_TRUE(rig.svc.WaitForStalled(1));
  rig.p->SetProduction(kNew);
  rig.svc.Release();
  ASSERT_TRUE(rig.WaitStopped());

  const Item was = rig.At(0);
  EXPECT_EQ(was.Stage, stage::kReserved);
  EXPECT_EQ(was.Location, "https://up.torvan.com/files/abc");
  EXPECT_EQ(was.Status, "Paused");
  EXPECT_EQ(was.Attempts, 0);
  EXPECT_EQ(was.Error, "");
  EXPECT_EQ(rig.At(1).Stage, stage::kDone);
  EXPECT_EQ(rig.Actions(), (std::vector<std::string>{"create_upload", "source_meta"}));
  auto production = [](const test::Request& r) {
    if (!r.Param("prod_id").empty()) return r.Param("prod_id");
    const auto body = nlohmann::json::parse(r.Body, nullptr, false);
    return body.is_object() && body.contains("prod_id") ? body["prod_id"].dump() : std::string();
  };
  ASSERT_EQ(rig.Calls("create_upload").size(), 1u);
  ASSERT_EQ(rig.Calls("source_meta").size(), 1u);
  EXPECT_EQ(production(rig.Calls("create_upload")[0]), "42");
  EXPECT_EQ(production(rig.Calls("source_meta")[0]), "77");
}

// Until the order's production is known, no clip is taken: the run ends at
// once and nothing is sent.
TEST(Overlap, NothingIsTakenUntilTheOrdersProductionIsKnown) {
  Rig rig;
  rig.Add(Parked(1, stage::kAnalysed));
  rig.p->SetProduction(0);
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  EXPECT_EQ(rig.At(0).Stage, stage::kAnalysed);
  EXPECT_EQ(rig.At(0).Status, "Waiting");
  EXPECT_TRUE(rig.svc.Requests().empty());
}

TEST(Overlap, APauseStopsBothWorkers) {
  Rig rig;
  rig.clock->Block = true;  // the local worker's retry wait lasts until cancelled
  rig.Add(Parked(1, stage::kQueued));    // fails: no camera file, then waits
  rig.Add(Parked(2, stage::kUploaded));  // its camera details are held up
  rig.Script("source_meta", {Reply{.Stall = true}});
  rig.p->Start();
  ASSERT_TRUE(rig.clock->WaitForWaits(1));
  ASSERT_TRUE(rig.svc.WaitForStalled(1));
  rig.p->Pause();
  ASSERT_TRUE(rig.WaitStopped());
  rig.svc.Release();

  EXPECT_EQ(rig.At(0).Status, "Retrying (1)…");
  EXPECT_EQ(rig.At(0).Stage, stage::kQueued);
  EXPECT_EQ(rig.At(1).Status, "Paused");
  EXPECT_EQ(rig.At(1).Progress, 0);
  EXPECT_EQ(rig.At(1).Stage, stage::kUploaded);
  EXPECT_EQ(rig.clock->Waits(), (std::vector<std::chrono::milliseconds>{10s}));
}

// The camera file is a pipe FFmpeg waits on, so the encode is under way when
// the network worker is told the user is signed out.
TEST(Overlap, ASignOutMetByTheNetworkWorkerStopsTheEncodeToo) {
  Rig rig;
  test::PipeCamera camera(rig.dir.Path(), "C0001.MP4");
  ASSERT_EQ(camera.Problem(), "");
  Item encoding = Parked(1, stage::kProbed);
  encoding.Path = PathText(camera.Path());
  encoding.Info = camera.Info();
  rig.Add(encoding);
  auto recording = Parked(2, stage::kUploaded);
  recording.Attempts = 1;
  rig.Add(recording);
  rig.Script("source_meta", {Reply{.Status = 401, .Body = R"({"error": "Token expired."})", .Stall = true}});

  rig.p->Start();
  camera.WaitOpened();
  ASSERT_TRUE(rig.svc.WaitForStalled(1));
  rig.svc.Release();
  const bool ended = rig.WaitStopped();
  camera.Release();
  ASSERT_TRUE(ended) << "the encode went on after the sign-out";

  EXPECT_EQ(rig.client->Tokens(), nullptr);
  for (int i : {0, 1}) EXPECT_EQ(rig.At(i).Status, "Sign in to continue");
  EXPECT_EQ(rig.At(0).Stage, stage::kProbed);
  EXPECT_EQ(rig.At(0).Attempts, 0);
  EXPECT_EQ(rig.At(1).Stage, stage::kUploaded);
  EXPECT_EQ(rig.At(1).Attempts, 1);
  EXPECT_TRUE(rig.clock->Waits().empty());
}

// The network worker, with no clip of its own and the local worker idle,
// runs the imports; a clip added meanwhile wakes the local worker, which is
// reading it when the network worker looks for work again. The network
// worker takes the clip's stage as it read it under the queue's lock (not
// the live record's, which the local worker is moving on at that moment),
// waits for the clip to be handed over, then uploads it.
TEST(Overlap, AClipAddedWhileTheImportsRunIsHandedOverAsTheLocalWorkerMovesItOn) {
  // Read by the workers' callbacks: these outlive the processor.
  std::atomic<int> waits = 0;
  std::atomic<bool> held = false, opened = false;
  std::latch go{1};
  Rig rig;
  rig.StartTus();
  const fs::path clip = rig.dir / "C0002.MP4";
  test::MakeClip(clip, test::ClipSpec{});
  rig.Add(Parked(1, stage::kDone));
  TimelineImport imp;
  imp.ID = "t";
  imp.ProductionID = kProd;
  imp.Status = "waiting";
  imp.NextTry = *Timestamp::Parse("2999-01-01T00:00:00Z");
  imp.Clips = {{.Track = 1, .SourceID = test::HexID(1), .In = 0, .Out = 1, .SeqStart = 0, .Name = "c"}};
  rig.q->Update([&] { rig.q->Imports = {imp}; });
  rig.svc.Answer("POST", test::kImportPath,
                 {Reply{.Body = R"({"url": "https://x/", "clips": 1, "cutaways": 0})", .Stall = true}});
  // The first wait between passes over the imports: once the local worker
  // has found nothing and waits, the import falls due, so that the network
  // worker sends it on its next pass with the local worker idle.
  rig.clock->OnWait = [&](auto) {
    if (++waits != 1) return;
    Until([&] { return ProcessorAccess{*rig.p}.localWorkerIdle(); });
    rig.q->Update([&] { rig.q->Imports[0].NextTry = Timestamp(); });
  };
  // The local worker is held as it begins to read the added clip, until
  // the network worker has looked.
  auto open = [&] {
    if (!opened.exchange(true)) go.count_down();
  };
  struct OpenAtEnd {
    std::function<void()> f;
    ~OpenAtEnd() { f(); }
  } openAtEnd{open};
  rig.p->OnChange = [&] {
    const std::vector<Item> items = rig.q->Snapshot();
    if (items.size() < 2 || items[1].Status != status::kReading || held.exchange(true)) return;
    go.wait();
  };

  rig.p->Start();
  ASSERT_TRUE(rig.svc.WaitForStalled(1));  // the network worker is in the imports
  Item added = Parked(2, stage::kQueued);
  added.Path = PathText(clip);
  rig.Add(added);
  rig.p->Start();  // as the window asks after an add: the local worker takes it up
  ASSERT_TRUE(Until([&] { return held.load(); }));
  // The network worker looks for work again: the clip is the local worker's,
  // so it wakes that worker once more and waits for the clip to move on.
  // Whatever it makes of the clip, it ends up waiting for the held local
  // worker; what it did before that wait tells.
  ProcessorAccess access{*rig.p};
  const ProcessorAccess::NetworkCounts before = access.networkCounts();
  rig.svc.Release();
  ProcessorAccess::NetworkCounts after;
  ASSERT_TRUE(Until([&] {
    after = access.networkCounts();
    return after.Waits > before.Waits;
  })) << "the network worker did not come back from the imports";
  EXPECT_EQ(after.Turns, before.Turns + 1)
      << "the network worker found the added clip at a local stage and waits without waking the local worker";
  EXPECT_EQ(after.Waits, before.Waits + 1);
  EXPECT_EQ(rig.At(1).Stage, stage::kQueued);
  open();  // the local worker moves the clip on and hands it over
  ASSERT_TRUE(rig.WaitStopped(3min)) << rig.At(1).Stage << " " << rig.At(1).Status;

  EXPECT_EQ(rig.At(1).Stage, stage::kDone) << rig.At(1).Status << " " << rig.At(1).Error;
  EXPECT_EQ(rig.q->Snapshot2Imports()[0].Status, "done");
  std::vector<std::string> order;
  for (const auto& r : rig.svc.Requests()) order.push_back(r.Path == test::kImportPath ? "import" : r.Param("action"));
  EXPECT_EQ(order, (std::vector<std::string>{"import", "create_upload", "mark_uploaded", "source_meta"}));
  EXPECT_EQ(waits.load(), 1);
}

// An upload address made at the rig's upload server for a proxy file of
// `size` pattern bytes, of which the server already holds `held`.
struct StartedUpload {
  fs::path proxy;
  std::string address;
};

StartedUpload StartUpload(Rig& rig, int64_t size, int64_t held) {
  StartedUpload up;
  up.proxy = rig.Proxies() / (test::HexID(1) + ".mp4");
  test::WritePatternFile(up.proxy, size);
  Reservation r;
  r.SessionUUID = "s-0";
  r.UploadEndpoint = rig.tus->Endpoint();
  r.UploadToken = "tok-0";
  auto address = CreateViaWorker({}, r, kProd, "C0001.MP4", size, rig.svc.Origin(), rig.p->Upload);
  EXPECT_TRUE(address) << address.Err().Message();
  up.address = address.Ok() ? *address : "";
  if (held > 0) {
    std::stop_source stop;
    TusOptions first = rig.p->Upload;
    first.ChunkSize = held;
    (void)TusUpload(stop.get_token(), up.address, up.proxy, rig.svc.Origin(), [&](auto, auto) { stop.request_stop(); },
                    first);
  }
  return up;
}

Item Reserved(const StartedUpload& up, int64_t size) {
  Item it = Parked(1, stage::kReserved);
  it.Info = MediaInfo{};
  it.ProxyPath = PathText(up.proxy);
  it.ProxySize = size;
  it.Reservation = Reservation{};
  it.Reservation->SessionUUID = "s-0";
  it.Location = up.address;
  return it;
}

TEST(UploadStatus, AResumedUploadSaysSoThenShowsItsBytesWithinTheChunk) {
  Statuses statuses;  // outlives the worker's last notice
  Rig rig;
  auto& tus = rig.StartTus();
  rig.p->Upload.ChunkSize = kTusChunkSize;  // the rest goes in one chunk
  const int64_t size = 4 * MiB;
  const StartedUpload up = StartUpload(rig, size, 1 * MiB);
  ASSERT_TRUE(tus.WaitForIdle());
  const auto before = tus.Requests().size();
  rig.Add(Reserved(up, size));
  rig.p->UploadLimit->Set(4'000'000);  // about three quarters of a second
  rig.p->OnChange = [&] { statuses.Record(rig.q->Snapshot()); };

  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  EXPECT_EQ(rig.At(0).Stage, stage::kDone);

  const auto shown = statuses.TakenUp(test::HexID(1));
  ASSERT_GE(shown.size(), 5u);
  EXPECT_EQ(shown[0], "Resuming upload");
  const auto within = std::count_if(shown.begin(), shown.end(), [](const std::string& s) {
    if (s.rfind("Uploading ", 0) != 0) return false;
    const int n = std::stoi(s.substr(10));
    return n > 25 && n < 100;
  });
  EXPECT_GE(within, 1) << "nothing shown while the one chunk was on its way";
  EXPECT_EQ(std::vector<std::string>(shown.end() - 3, shown.end()),
            (std::vector<std::string>{"Uploading 100%", "Recording camera details", "In Torvan"}));
  for (const auto& s : shown) EXPECT_NE(s.rfind("Uploading 0%", 0), 0u) << "shown as starting from nothing";
  // One PATCH, from where the server stood.
  ASSERT_TRUE(tus.WaitForIdle());
  const auto all = tus.Requests();
  std::vector<test::TusRequest> patches;
  for (size_t i = before; i < all.size(); ++i) {
    if (all[i].Method == "PATCH") patches.push_back(all[i]);
  }
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].Offset, 1 * MiB);
}

TEST(UploadStatus, AWaitBetweenUploadAttemptsSaysHowLong) {
  Statuses statuses;
  Rig rig;
  test::TusServerOptions cut;
  cut.CutEvery = 2;  // the second PATCH breaks part-way
  rig.StartTus(cut, 64 * 1024);
  const int64_t size = 256 * 1024;
  const StartedUpload up = StartUpload(rig, size, 0);
  rig.Add(Reserved(up, size));
  rig.p->OnChange = [&] { statuses.Record(rig.q->Snapshot()); };

  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  EXPECT_EQ(rig.At(0).Stage, stage::kDone);
  const auto shown = statuses.TakenUp(test::HexID(1));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Upload interrupted, trying again in 1 s"), shown.end());
  EXPECT_EQ(shown.front(), "Resuming upload");
  // Every other PATCH breaks: each is followed by the first pause.
  const auto waits = rig.clock->Waits();
  EXPECT_FALSE(waits.empty());
  for (auto w : waits) EXPECT_EQ(w, 1s);
}

}  // namespace
}  // namespace torvan
