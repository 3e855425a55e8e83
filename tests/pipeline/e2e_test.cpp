// Clips from "queued" to "done" with everything real but the service: FFmpeg
// on generated clips, the stand-in service over HTTPS, and an independent tus
// server receiving the proxies. Then the ways a run is broken off (a pause at
// each stage, a killed process, an expired upload address, a signed-out
// answer) and what the next run does: it finishes without repeating a stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/footage/discovery.h"
#include "core/platform/platform.h"
#include "core/upload/tus.h"
#include "pipeline/rig.h"
#include "support/clips.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Reply;
using test::Rig;
using test::Statuses;
using test::TusRequest;

constexpr int64_t kProd = 42;

std::vector<TusRequest> Only(const std::vector<TusRequest>& all, const std::string& method) {
  std::vector<TusRequest> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const auto& r) { return r.Method == method; });
  return out;
}

// The bytes the server took in: what the PATCHes it acknowledged carried. An
// upload that started again from the beginning would count some twice.
int64_t Accepted(const std::vector<TusRequest>& all) {
  int64_t n = 0;
  for (const auto& r : all) {
    if (r.Method == "PATCH" && r.Status >= 200 && r.Status < 300) n += r.Received;
  }
  return n;
}

// The requests of a resumed run: it first asks where the upload stands, then
// sends from there on and never from an earlier offset. Returns the offset
// the server reported.
int64_t ExpectResumed(const std::vector<TusRequest>& run) {
  if (run.size() < 2) {
    ADD_FAILURE() << "the resumed run made " << run.size() << " upload requests";
    return -1;
  }
  EXPECT_EQ(run[0].Method, "HEAD");
  const int64_t held = run[0].Held.value_or(-1);
  EXPECT_EQ(run[1].Method, "PATCH");
  EXPECT_EQ(run[1].Offset, held);
  for (const auto& r : Only(run, "PATCH")) EXPECT_GE(r.Offset.value_or(-1), held) << "sent again from an earlier offset";
  return held;
}

// Adds the clips of a card folder the way the window does.
void AddCard(Rig& rig, const fs::path& card, const std::string& label) {
  auto found = Discover(PathText(card));
  ASSERT_TRUE(found) << found.Err().Message();
  AddResult added = Add(*rig.q, *found, label, kProd, "Your film");
  ASSERT_TRUE(added.Errors.empty());
}

TEST(EndToEnd, ACardOfThreeClipsGoesFromQueuedToDone) {
  Statuses statuses;  // outlives the worker's last notice
  Rig rig;
  // As the program runs: the upload server is reached through the client's
  // settings alone, and the processor's upload settings are its own.
  auto& tus = rig.StartTusViaClient();
  const fs::path card = rig.dir / "card";
  for (int i = 1; i <= 3; ++i) {
    test::ClipSpec spec;
    spec.Shots = {0.6, 0.6};
    fs::create_directories(card / "DCIM" / "100MEDIA");
    test::MakeClip(card / "DCIM" / "100MEDIA" / ("C000" + std::to_string(i) + ".MP4"), spec);
  }
  AddCard(rig, card, "A7S");
  // What the window shows before the start; the processor's first notice may
  // come after its local worker has already taken up the first clip.
  statuses.Record(rig.q->Snapshot());
  rig.p->OnChange = [&] { statuses.Record(rig.q->Snapshot()); };
  const Timestamp before = Timestamp::Now();

  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped(std::chrono::minutes(3)));
  ASSERT_TRUE(tus.WaitForIdle());

  const auto items = rig.q->Snapshot();
  ASSERT_EQ(items.size(), 3u);
  // Every service call in order, one clip after the other.
  std::vector<std::string> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), {"create_upload", "mark_uploaded", "source_meta"});
  EXPECT_EQ(rig.Actions(), want);
  const auto reserves = rig.Calls("create_upload");
  const auto marks = rig.Calls("mark_uploaded");
  const auto metas = rig.Calls("source_meta");
  ASSERT_EQ(reserves.size(), 3u);
  ASSERT_EQ(marks.size(), 3u);
  ASSERT_EQ(metas.size(), 3u);

  const auto creates = Only(tus.Requests(), "POST");
  ASSERT_EQ(creates.size(), 3u);
  // Each proxy in one piece: far below the program's chunk size.
  EXPECT_EQ(Only(tus.Requests(), "PATCH").size(), 3u);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const Item& it = items[i];
    const std::string name = "C000" + std::to_string(i + 1) + ".MP4";
    EXPECT_EQ(it.RelPath, "DCIM/100MEDIA/" + name);
    EXPECT_EQ(it.Stage, stage::kDone);
    EXPECT_EQ(it.Status, "In Torvan");
    EXPECT_EQ(it.Progress, 1);
    EXPECT_EQ(it.Attempts, 0);
    ASSERT_TRUE(it.FinishedAt);
    EXPECT_GE(it.FinishedAt->UnixSeconds, before.UnixSeconds);
    EXPECT_FALSE(fs::exists(it.ProxyPath)) << "the proxy was kept";
    ASSERT_TRUE(it.Reservation);
    EXPECT_EQ(it.Reservation->SessionUUID, "s-" + std::to_string(i + 1));
    EXPECT_EQ(it.Reservation->UploadToken, "");
    EXPECT_EQ(it.Reservation->UploadEndpoint, "");
    EXPECT_EQ(it.Location, "");
    ASSERT_TRUE(it.Info);

    const json reserve = json::parse(reserves[i].Body);
    EXPECT_EQ(reserve["original_name"], name);
    EXPECT_EQ(reserve["title"], "C000" + std::to_string(i + 1) + " · A7S");
    EXPECT_EQ(reserve["source_path"], "A7S/DCIM/100MEDIA/" + name);
    EXPECT_EQ(reserve["size_bytes"], it.ProxySize);
    EXPECT_EQ(reserve["metadata"]["source_id"], it.ID);
    EXPECT_EQ(reserve["prod_id"], kProd);
    EXPECT_EQ(json::parse(marks[i].Body), (json{{"session_uuid", "s-" + std::to_string(i + 1)}, {"prod_id", kProd}}));
    const json meta = json::parse(metas[i].Body);
    EXPECT_EQ(meta["source_id"], it.ID);
    EXPECT_EQ(meta["version_id"], 22);
    EXPECT_EQ(meta["original_path"], it.Path);
    EXPECT_EQ(meta["original_size_bytes"], it.Size);
    EXPECT_EQ(meta["duration_seconds"], it.Info->Duration);
    EXPECT_EQ(meta["shot_changes"].size(), it.Shots.size());
    EXPECT_TRUE(meta["sound_events"].is_array());

    // Between its local stages and the network ones a clip waits for the
    // line, also when it is free at once.
    EXPECT_EQ(statuses.KindsOf(it.ID),
              (std::vector<std::string>{"Waiting", "Reading", "Making proxy", "Listening for sound and shot changes",
                                        "Waiting to upload", "Reserving upload", "Uploading",
                                        "Recording camera details", "In Torvan"}));
    const auto shown = statuses.Of(it.ID);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Uploading 100%"), shown.end());
  }
  // Every upload arrived whole, each byte once.
  int64_t proxies = 0;
  for (const Item& it : items) proxies += it.ProxySize;
  EXPECT_EQ(Accepted(tus.Requests()), proxies);
  for (const auto& e : fs::directory_iterator(rig.Proxies())) ADD_FAILURE() << "left behind: " << e.path();
}

// Stops the first run where `stopAt` says, then a second processor on the
// queue as saved takes the clip to "done".
struct ResumeCase {
  std::string name;
  // Given the item as it is now: pause here?
  std::function<bool(const Item&)> stopAt;
  Stage stoppedAt;
  // Statuses the second run must not show: the stages already done.
  std::vector<std::string> notAgain;
};

TEST(EndToEnd, APausedRunResumesAtTheStageItReachedWithoutRepeatingOne) {
  const auto at = [](Stage s) { return [s](const Item& it) { return it.Stage == s; }; };
  const std::vector<ResumeCase> cases = {
      {"probed", at(stage::kProbed), stage::kProbed, {"Reading"}},
      {"proxied", at(stage::kProxied), stage::kProxied, {"Reading", "Making proxy"}},
      {"analysed", at(stage::kAnalysed), stage::kAnalysed,
       {"Reading", "Making proxy", "Listening for sound and shot changes"}},
      {"reserved", at(stage::kReserved), stage::kReserved,
       {"Reading", "Making proxy", "Listening for sound and shot changes", "Reserving upload"}},
      {"part-way through the upload",
       // Past the first chunk of 8 KiB (shown as it is sent), so the server
       // has acknowledged some of the upload.
       [](const Item& it) {
         return it.Status.rfind("Uploading", 0) == 0 && it.Progress * static_cast<double>(it.ProxySize) > 8 * 1024 &&
                it.Progress < 1;
       },
       stage::kReserved,
       {"Reading", "Making proxy", "Listening for sound and shot changes", "Reserving upload"}},
      {"uploaded", at(stage::kUploaded), stage::kUploaded,
       {"Reading", "Making proxy", "Listening for sound and shot changes", "Reserving upload", "Uploading"}},
  };
  test::ClipSpec spec;
  spec.Shots = {0.6, 0.6};
  test::TempDir clips;
  test::MakeClip(clips / "C0001.MP4", spec);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> paused = false;  // outlives the rig's worker
    Rig rig;
    auto& tus = rig.StartTus({}, 8 * 1024);
    fs::create_directories(rig.dir / "card");
    fs::copy_file(clips / "C0001.MP4", rig.dir / "card" / "C0001.MP4");
    AddCard(rig, rig.dir / "card", "");
    rig.q->Update([&] { rig.q->Settings.KeepProxy = true; });

    rig.p->OnChange = [&] {
      const Item now = rig.q->Snapshot().at(0);
      if (!paused && c.stopAt(now)) {
        paused = true;
        rig.p->Pause();
      }
    };
    rig.p->Start();
    ASSERT_TRUE(rig.WaitStopped(std::chrono::minutes(2)));
    ASSERT_TRUE(paused);
    rig.p.reset();
    ASSERT_TRUE(tus.WaitForIdle());
    const auto tusBefore = tus.Requests();

    // A new processor on the queue as the file holds it.
    auto q2 = LoadQueue(rig.dir.Path());
    const Item saved = q2->Snapshot().at(0);
    EXPECT_EQ(saved.Stage, c.stoppedAt);
    EXPECT_EQ(saved.Status, "Waiting");
    Statuses statuses;  // outlives p2, which waits for its worker's last notice
    Processor p2(q2, rig.client, test::RealTools(), PathText(rig.dir.Path()));
    p2.Clock = rig.clock;
    p2.SetProduction(kProd);
    p2.Upload.HTTP = UploadHTTP(tus.Settings());
    p2.Upload.ChunkSize = 8 * 1024;
    p2.OnChange = [&] { statuses.Record(q2->Snapshot()); };
    p2.Start();
    for (int i = 0; p2.Running() && i < 60000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(p2.Running());
    ASSERT_TRUE(tus.WaitForIdle());

    const Item done = q2->Snapshot().at(0);
    EXPECT_EQ(done.Stage, stage::kDone);
    EXPECT_EQ(done.Attempts, 0);
    // Each call once over both runs.
    EXPECT_EQ(rig.Actions(), (std::vector<std::string>{"create_upload", "mark_uploaded", "source_meta"}));
    for (const auto& s : statuses.KindsOf(done.ID)) {
      EXPECT_EQ(std::count(c.notAgain.begin(), c.notAgain.end(), s), 0) << "repeated: " << s;
    }
    const auto tusAll = tus.Requests();
    ASSERT_EQ(Only(tusAll, "POST").size(), 1u);  // one upload, made once
    // The server holds exactly the proxy (kept on disk for this comparison).
    EXPECT_EQ(test::ReadFile(tus.StoredFile(Only(tusAll, "PATCH").at(0).Target)), test::ReadFile(done.ProxyPath));
    if (c.stoppedAt == stage::kReserved) {
      // The second run asked the server where it stood and went on from there.
      const int64_t held = ExpectResumed({tusAll.begin() + tusBefore.size(), tusAll.end()});
      if (c.name == "reserved") {
        EXPECT_EQ(held, 0);
        EXPECT_EQ(Accepted(tusAll), done.ProxySize);
      } else {
        EXPECT_GT(held, 0);  // a PATCH broken off by the pause may have left some bytes more
      }
    } else {
      EXPECT_EQ(Accepted(tusAll), done.ProxySize) << "bytes were sent twice";
    }
  }
}

// The upload is broken off by killing the process that runs it; the next run
// goes on from the bytes the server kept.
TEST(EndToEnd, AKilledRunResumesTheUploadFromTheServersOffset) {
  Rig rig;
  test::TusServerOptions cut;
  cut.CutEvery = 2;  // the second PATCH breaks part-way; the runner then pauses 1 s
  auto& tus = rig.StartTus(cut, 8 * 1024);
  test::ClipSpec spec;
  spec.Width = 640;
  spec.Height = 480;
  spec.Shots = {1, 1};
  fs::create_directories(rig.dir / "card");
  test::MakeClip(rig.dir / "card" / "C0001.MP4", spec);
  AddCard(rig, rig.dir / "card", "");
  rig.q->Update([&] { rig.q->Settings.KeepProxy = true; });
  (void)rig.q->Save();

  platform::ProcessOptions run;
  run.Program = TORVAN_PIPELINE_RUNNER;
  run.Args = {PathText(rig.dir.Path()), rig.svc.Origin(), PathText(rig.svc.CAFile()), std::to_string(8 * 1024),
              std::to_string(kProd)};
  for (const auto& c : UploadHTTP(tus.Settings()).ConnectTo) run.Args.push_back(c);
  std::stop_source kill;
  Result<platform::ProcessResult> result = NewError("not run");
  {
    std::jthread runner([&] { result = platform::RunProcess(kill.get_token(), run); });
    ASSERT_TRUE(tus.WaitFor(
        [](const auto& reqs) { return std::any_of(reqs.begin(), reqs.end(), [](auto& r) { return r.Cut; }); },
        std::chrono::minutes(2)));
    kill.request_stop();
  }
  EXPECT_TRUE(Is(result.Err(), ErrCancelled())) << "the runner ended by itself";
  ASSERT_TRUE(tus.WaitForIdle());
  const auto tusBefore = tus.Requests();

  rig.p.reset();
  auto q2 = LoadQueue(rig.dir.Path());
  const Item saved = q2->Snapshot().at(0);
  ASSERT_EQ(saved.Stage, stage::kReserved);
  Processor p2(q2, rig.client, test::RealTools(), PathText(rig.dir.Path()));
  p2.Clock = rig.clock;
  p2.SetProduction(kProd);
  p2.Upload.HTTP = UploadHTTP(tus.Settings());
  p2.Upload.ChunkSize = 8 * 1024;
  p2.Start();
  for (int i = 0; p2.Running() && i < 60000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(p2.Running());
  ASSERT_TRUE(tus.WaitForIdle());

  const Item done = q2->Snapshot().at(0);
  EXPECT_EQ(done.Stage, stage::kDone);
  EXPECT_EQ(rig.Actions(), (std::vector<std::string>{"create_upload", "mark_uploaded", "source_meta"}));
  const auto tusAll = tus.Requests();
  EXPECT_GT(ExpectResumed({tusAll.begin() + tusBefore.size(), tusAll.end()}), 0);
  EXPECT_EQ(Only(tusAll, "POST").size(), 1u);
  EXPECT_EQ(test::ReadFile(tus.StoredFile(saved.Location)), test::ReadFile(done.ProxyPath));
}

TEST(EndToEnd, AReservationWithAReadyAddressUploadsThere) {
  Rig rig;
  auto& tus = rig.StartTus();
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const fs::path proxy = rig.Proxies() / (test::HexID(1) + ".mp4");
  test::WriteFile(proxy, bytes);
  // The service made the upload itself and hands out its address with the
  // reservation: the processor creates none.
  TusOptions direct;
  direct.HTTP = UploadHTTP(tus.Settings());
  Reservation made;
  made.UploadEndpoint = tus.Endpoint();
  made.UploadToken = "service";
  auto ready = CreateViaWorker({}, made, kProd, "C0001.mp4", static_cast<int64_t>(bytes.size()), rig.svc.Origin(),
                               direct);
  ASSERT_TRUE(ready.Ok()) << ready.Err().Message();
  rig.Script("create_upload", {Reply{.Body = test::ReservationReply("s-direct", *ready)}});
  Item it;
  it.ID = test::HexID(1);
  it.ProductionID = kProd;
  it.Path = PathText(rig.dir / "gone" / "C0001.MP4");
  it.Stage = stage::kAnalysed;
  it.Info = MediaInfo{};
  it.ProxyPath = PathText(proxy);
  it.ProxySize = static_cast<int64_t>(bytes.size());
  rig.Add(it);

  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  const Item done = rig.At(0);
  EXPECT_EQ(done.Stage, stage::kDone) << done.Error;
  EXPECT_EQ(done.Attempts, 0);
  EXPECT_EQ(rig.Actions(), (std::vector<std::string>{"create_upload", "mark_uploaded", "source_meta"}));
  EXPECT_EQ(json::parse(rig.Calls("mark_uploaded")[0].Body), (json{{"session_uuid", "s-direct"}, {"prod_id", kProd}}));
  ASSERT_TRUE(tus.WaitForIdle());
  const auto seen = tus.Requests();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(Only(seen, "POST").size(), 1u);  // the service's own
  const std::string path = ready->substr(ready->find("/files/"));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].Target, path) << seen[i].Method;
  EXPECT_EQ(test::ReadFile(tus.StoredFile(*ready)), bytes);
}

TEST(EndToEnd, AnExpiredUploadAddressIsCancelledAndReservedAgainInTheSameRun) {
  for (int status : {404, 410}) {
    SCOPED_TRACE(status);
    Statuses statuses;  // outlives the worker's last notice
    Rig rig;
    auto& tus = rig.StartTus();
    rig.svc.Answer("HEAD", "/files/old", {Reply{.Status = status}});
    const fs::path proxy = rig.Proxies() / (test::HexID(1) + ".mp4");
    test::WriteFile(proxy, std::string(40000, 'p'));
    Item it;
    it.ID = test::HexID(1);
    it.ProductionID = kProd;
    it.Path = PathText(rig.dir / "gone" / "C0001.MP4");
    it.Stage = stage::kReserved;
    it.Info = MediaInfo{};
    it.ProxyPath = PathText(proxy);
    it.ProxySize = 40000;
    it.Reservation = Reservation{"old-session", 1, 2, "", "", "", ""};
    it.Location = rig.svc.Origin() + "/files/old";
    rig.Add(it);
    rig.p->OnChange = [&] { statuses.Record(rig.q->Snapshot()); };

    rig.p->Start();
    ASSERT_TRUE(rig.WaitStopped());
    EXPECT_EQ(rig.Actions(),
              (std::vector<std::string>{"cancel_upload", "create_upload", "mark_uploaded", "source_meta"}));
    EXPECT_EQ(json::parse(rig.Calls("cancel_upload")[0].Body),
              (json{{"session_uuid", "old-session"}, {"prod_id", kProd}}));
    EXPECT_EQ(json::parse(rig.Calls("mark_uploaded")[0].Body), (json{{"session_uuid", "s-1"}, {"prod_id", kProd}}));
    const Item done = rig.At(0);
    EXPECT_EQ(done.Stage, stage::kDone);
    EXPECT_EQ(done.Attempts, 0);
    EXPECT_EQ(done.Reservation->SessionUUID, "s-1");
    for (const auto& s : statuses.Of(done.ID)) {
      EXPECT_EQ(s.find("Retrying"), std::string::npos);
      EXPECT_NE(s, "Failed");
    }
    EXPECT_TRUE(rig.clock->Waits().empty());
    ASSERT_TRUE(tus.WaitForIdle());
    EXPECT_EQ(Only(tus.Requests(), "POST").size(), 1u);
  }
}

TEST(EndToEnd, AServiceHandingOutDeadAddressesCountsAnAttemptEverySecondExpiry) {
  Statuses statuses;  // outlives the worker's last notice
  Rig rig;
  rig.svc.Answer("HEAD", "/files/dead", {Reply{.Status = 404}});
  rig.Script("create_upload", {Reply{.Body = test::ReservationReply("s-new", rig.svc.Origin() + "/files/dead")}});
  const fs::path proxy = rig.Proxies() / (test::HexID(1) + ".mp4");
  test::WriteFile(proxy, std::string(4000, 'p'));
  Item it;
  it.ID = test::HexID(1);
  it.ProductionID = kProd;
  it.Path = PathText(rig.dir / "gone" / "C0001.MP4");
  it.Stage = stage::kReserved;
  it.Info = MediaInfo{};
  it.ProxyPath = PathText(proxy);
  it.ProxySize = 4000;
  it.Reservation = Reservation{"old-session", 1, 2, "", "", "", ""};
  it.Location = rig.svc.Origin() + "/files/dead";
  rig.Add(it);
  rig.p->OnChange = [&] { statuses.Record(rig.q->Snapshot()); };

  rig.p->Start();
  const bool stopped = rig.WaitStopped(std::chrono::seconds(30));
  if (!stopped) rig.p->Pause();  // a worker that never ends
  ASSERT_TRUE(stopped);
  const Item got = rig.At(0);
  EXPECT_EQ(got.Stage, stage::kFailed);
  EXPECT_EQ(got.ResumeStage, stage::kAnalysed);
  EXPECT_EQ(got.Attempts, 3);
  EXPECT_EQ(got.Error, "the upload address expired");
  EXPECT_FALSE(got.Reservation);
  EXPECT_EQ(got.Location, "");
  EXPECT_EQ(rig.clock->Waits(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(10),
                                                                        std::chrono::seconds(20)}));
  // Two expiries to an attempt, each address given back.
  EXPECT_EQ(rig.Calls("cancel_upload").size(), 6u);
  EXPECT_EQ(rig.Calls("create_upload").size(), 5u);
  std::vector<std::string> retries;
  for (const auto& s : statuses.Of(got.ID)) {
    if (s.starts_with("Retrying") || s == "Failed") retries.push_back(s);
  }
  EXPECT_EQ(retries, (std::vector<std::string>{"Retrying (1)\u2026", "Retrying (2)\u2026", "Failed"}));
}

TEST(EndToEnd, SignedOutWhileMarkingUploadedRepeatsOnlyTheMarking) {
  Rig rig;
  auto& tus = rig.StartTus();
  const fs::path proxy = rig.Proxies() / (test::HexID(1) + ".mp4");
  test::WriteFile(proxy, std::string(50000, 'q'));
  Item it;
  it.ID = test::HexID(1);
  it.ProductionID = kProd;
  it.Path = PathText(rig.dir / "card out" / "C0001.MP4");  // the card is no longer connected
  it.Stage = stage::kAnalysed;
  it.Info = MediaInfo{};
  it.ProxyPath = PathText(proxy);
  it.ProxySize = 50000;
  it.Attempts = 1;
  rig.Add(it);
  rig.Script("mark_uploaded", {Reply{.Status = 401}, Reply{}});

  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  Item got = rig.At(0);
  EXPECT_EQ(got.Stage, stage::kReserved);
  EXPECT_EQ(got.Status, "Sign in to continue");
  EXPECT_EQ(got.Attempts, 1);
  EXPECT_EQ(rig.client->Tokens(), nullptr);
  ASSERT_TRUE(tus.WaitForIdle());
  const auto before = tus.Requests();
  EXPECT_EQ(Only(before, "PATCH").back().Held, 50000);

  rig.client->SetTokens(test::GuestTokens());
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  got = rig.At(0);
  EXPECT_EQ(got.Stage, stage::kDone);
  EXPECT_EQ(rig.Actions(),
            (std::vector<std::string>{"create_upload", "mark_uploaded", "mark_uploaded", "source_meta"}));
  // The second run only asked where the upload stood: the whole file.
  ASSERT_TRUE(tus.WaitForIdle());
  const auto all = tus.Requests();
  ASSERT_EQ(all.size(), before.size() + 1);
  EXPECT_EQ(all.back().Method, "HEAD");
  EXPECT_EQ(all.back().Held, 50000);
}

}  // namespace
}  // namespace torvan
