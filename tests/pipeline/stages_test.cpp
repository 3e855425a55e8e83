// One clip's stages with the real FFmpeg on clips made here and the stand-in
// service: what each stage calls, sends and saves; the camera details and the
// finishing change; the proxy size setting; a missing card; pause mid-encode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <latch>
#include <mutex>
#include <thread>

#include "pipeline/rig.h"
#include "support/clips.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Reply;
using test::Rig;

constexpr int64_t kProd = 42;

bool Contains(const fs::path& file, const std::string& needle) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data.find(needle) != std::string::npos;
}

// Stops `process` once the item has reached `until`: the change is saved
// first, then the cancel signal makes the next stage return at once.
struct StopAt {
  StopAt(Stage until, std::shared_ptr<Item> item, std::shared_ptr<Queue> q)
      : until(std::move(until)), item(std::move(item)), q(std::move(q)) {}
  std::stop_source stop;
  Stage until;
  std::shared_ptr<Item> item;
  std::shared_ptr<Queue> q;
  std::vector<std::string> statuses;  // each new status text, in order
  void operator()() {
    for (const Item& it : q->Snapshot()) {
      if (it.ID != item->ID) continue;
      if (statuses.empty() || statuses.back() != it.Status) statuses.push_back(it.Status);
      if (it.Stage == until) stop.request_stop();
    }
  }
};

TEST(Stages, FromQueuedToReservedWithEachStageSavedAsItEnds) {
  Rig rig;
  const fs::path camera = rig.dir / "card" / "DCIM" / "100" / "C0001.MP4";
  fs::create_directories(camera.parent_path());
  test::ClipSpec spec;
  spec.Shots = {1, 1.2};
  spec.Timecode = "10:00:00:00";
  test::MakeClip(camera, spec);

  Item it;
  it.ID = test::HexID(7);
  it.ProductionID = kProd;
  it.Path = PathText(camera);
  it.RelPath = "DCIM\\100\\..\\100\\C0001.MP4";
  it.CardLabel = "A7S";
  it.Size = static_cast<int64_t>(fs::file_size(camera));
  it.Stage = stage::kQueued;
  auto live = rig.Add(it);
  rig.Script("create_upload", {Reply{.Body = test::ReservationReply("s-1", "https://up.torvan.com/files/abc")}});

  // A proxies folder removed while the program runs is made again.
  fs::remove_all(rig.Proxies());

  StopAt stopAt(stage::kReserved, live, rig.q);
  std::vector<std::string> savedStages;  // the stage on disk at every change of stage
  rig.p->OnChange = [&] {
    stopAt();
    const Stage now = rig.At(0).Stage;
    if (savedStages.empty() || savedStages.back() != now) savedStages.push_back(rig.Reload()->Snapshot()[0].Stage);
  };
  Error err = ProcessorAccess{*rig.p}.process(stopAt.stop.get_token(), *live);
  EXPECT_TRUE(Is(err, ErrCancelled())) << err.Message();

  EXPECT_EQ(savedStages, (std::vector<std::string>{"queued", "probed", "proxied", "analysed", "reserved"}));
  std::vector<std::string> shown;
  for (const auto& s : stopAt.statuses) {
    std::string kind = s.rfind("Making proxy ", 0) == 0 ? "Making proxy" : s;
    if (shown.empty() || shown.back() != kind) shown.push_back(kind);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Reading", "Making proxy", "Listening for sound and shot changes",
                                             "Reserving upload"}));

  const Item got = rig.Reload()->Snapshot()[0];
  EXPECT_EQ(got.Stage, stage::kReserved);
  ASSERT_TRUE(got.Info);
  EXPECT_EQ(got.Info->Width, 320);
  EXPECT_EQ(got.Info->Timecode, "10:00:00:00");
  EXPECT_EQ(got.ProxyPath, PathText(rig.Proxies() / (it.ID + ".mp4")));
  EXPECT_EQ(got.ProxySize, static_cast<int64_t>(fs::file_size(got.ProxyPath)));
  EXPECT_EQ(test::Inspect(got.ProxyPath).VideoCodec, "h264");
  ASSERT_EQ(got.Shots.size(), 1u);  // the cut at 1 s
  EXPECT_EQ(got.Shots[0].Kind, "cut");
  ASSERT_TRUE(got.Reservation);
  EXPECT_EQ(got.Reservation->SessionUUID, "s-1");
  EXPECT_EQ(got.Reservation->VersionID, 22);
  EXPECT_EQ(got.Location, "https://up.torvan.com/files/abc");
  EXPECT_EQ(got.Attempts, 0);

  auto calls = rig.Calls("create_upload");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Param("prod_id"), "42");
  EXPECT_TRUE(got.Info->CreatedAt.empty());  // a generated clip has no recording time
  const json want = {
      {"prod_id", kProd},
      {"original_name", "C0001.MP4"},
      {"mime_type", "video/mp4"},
      {"size_bytes", got.ProxySize},
      {"duration_seconds", static_cast<int64_t>(std::ceil(got.Info->Duration))},
      {"title", "C0001 · A7S"},
      {"asset_type", "daily"},
      {"source_path", "A7S/DCIM/100/C0001.MP4"},
      {"camera_roll", "A7S"},
      {"exif_camera_make", ""},
      {"exif_camera_model", ""},
      {"metadata",
       {{"clipmere", "1.1.0"},
        {"source_id", it.ID},
        {"codec", "h264"},
        {"width", 320},
        {"height", 240},
        {"timecode", "10:00:00:00"}}},
  };
  EXPECT_EQ(json::parse(calls[0].Body), want);
}

TEST(Stages, AReservationWithAnUnusableDirectAddressIsNotKept) {
  struct Case {
    std::string address;
    std::string error;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {"http://up.torvan.com/files/abc", "the video service gave an upload address that is not HTTPS"},
      {"ftp://up.torvan.com/files/abc", "the video service gave an upload address that is not HTTPS"},
      {"https://", "the upload address could not be read: "},
      {"https://up.torvan.com/files/a\nb", "the upload address could not be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Rig rig;
    Item it;
    it.ID = test::HexID(3);
    it.ProductionID = kProd;
    it.Path = "/nowhere/C0003.MP4";  // not needed from here on
    it.ProxyPath = "/nowhere/proxy.mp4";
    it.ProxySize = 100;
    it.Stage = stage::kAnalysed;
    auto live = rig.Add(it);
    rig.Script("create_upload", {Reply{.Body = test::ReservationReply("s-1", c.address)},
                                 Reply{.Body = test::ReservationReply("s-2", "https://up.torvan.com/files/good")}});

    Error err = ProcessorAccess{*rig.p}.process({}, *live);
    ASSERT_TRUE(err);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(err.Message().starts_with(c.error)) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.error);
    }
    // Nothing of the reservation is kept: the next attempt reserves again.
    for (const Item& got : {rig.At(0), rig.Reload()->Snapshot()[0]}) {
      EXPECT_EQ(got.Stage, stage::kAnalysed);
      EXPECT_FALSE(got.Reservation);
      EXPECT_EQ(got.Location, "");
    }

    StopAt stopAt(stage::kReserved, live, rig.q);
    rig.p->OnChange = [&] { stopAt(); };
    err = ProcessorAccess{*rig.p}.process(stopAt.stop.get_token(), *live);
    EXPECT_TRUE(Is(err, ErrCancelled())) << err.Message();
    const Item got = rig.Reload()->Snapshot()[0];
    EXPECT_EQ(got.Stage, stage::kReserved);
    ASSERT_TRUE(got.Reservation);
    EXPECT_EQ(got.Reservation->SessionUUID, "s-2");
    EXPECT_EQ(got.Location, "https://up.torvan.com/files/good");
    EXPECT_EQ(rig.Calls("create_upload").size(), 2u);
  }
}

TEST(Stages, ProxySizeFollowsThePresetSetting) {
  Rig rig;
  const fs::path camera = rig.dir / "tall.mp4";
  test::ClipSpec spec;  // tall enough for either proxy size, narrow to keep it quick
  spec.Width = 64;
  spec.Height = 1200;
  spec.Shots = {0.4};
  spec.Audio = false;
  test::MakeClip(camera, spec);
  auto info = Probe({}, test::RealTools(), PathText(camera));
  ASSERT_TRUE(info) << info.Err().Message();

  struct Case {
    int preset, height;
    const char* crf;
  } cases[] = {{1080, 1080, "crf=23.0"}, {1081, 720, "crf=24.0"}, {0, 720, "crf=24.0"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    rig.q->Update([&] { rig.q->Settings.Preset = c.preset; });
    Item it;
    it.ID = test::HexID(100 + n++);
    it.Path = PathText(camera);
    it.Stage = stage::kProbed;
    it.Info = *info;
    auto live = rig.Add(it);
    StopAt stopAt(stage::kProxied, live, rig.q);
    rig.p->OnChange = [&] { stopAt(); };
    (void)ProcessorAccess{*rig.p}.process(stopAt.stop.get_token(), *live);  // stopped on purpose after the proxy
    ASSERT_EQ(live->Stage, stage::kProxied);
    EXPECT_EQ(test::Inspect(live->ProxyPath).Height, c.height);
    EXPECT_TRUE(Contains(live->ProxyPath, c.crf));
  }
}

TEST(Stages, CameraDetailsAndTheFinishingChange) {
  struct Case {
    std::string name;
    Reply reply;
    bool keepProxy;
    bool done;
  } cases[] = {
      {"recorded", {.Body = R"({"ok": true})"}, false, true},
      {"404 counts as recorded", {.Status = 404, .Body = R"({"error": "No such source."})"}, true, true},
      {"503 counts as recorded", {.Status = 503}, false, true},
      {"500 does not", {.Status = 500}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.q->Update([&] { rig.q->Settings.KeepProxy = c.keepProxy; });
    const fs::path proxy = rig.Proxies() / (test::HexID(1) + ".mp4");
    test::WriteFile(proxy, "proxy bytes");
    Item it;
    it.ID = test::HexID(1);
    it.ProductionID = kProd;
    it.Path = "/media/gone/PRIVATE/M4ROOT/CLIP/C0009.MP4";  // the card is out: not needed any more
    it.RelPath = "PRIVATE/M4ROOT/CLIP/C0009.MP4";
    it.CardLabel = "B-CAM";
    it.Size = 123456789012;
    it.Stage = stage::kUploaded;
    it.Info = MediaInfo{};
    it.Info->Duration = 12.345;
    it.Info->Width = 3840;
    it.Info->Height = 2160;
    it.Info->FrameRateNum = 30000;
    it.Info->FrameRateDen = 1001;
    it.Info->Timecode = "01:02:03;04";
    it.Info->AudioChannels = 4;
    it.ProxyPath = PathText(proxy);
    it.ProxySize = 11;
    it.Sound = {{.Start = 1, .End = 4.5, .Kind = "loud_sustained", .LevelDB = -12.5}};
    it.Reservation = Reservation{"s-9", 5, 77, "https://w/", "secret", "https://d/", "later"};
    it.Location = "https://d/files/1";
    it.Attempts = 1;
    auto live = rig.Add(it);
    std::vector<std::pair<std::string, double>> shown;
    rig.p->OnChange = [&] {
      const Item now = rig.At(0);
      shown.emplace_back(now.Status, now.Progress);
    };
    rig.Script("source_meta", {c.reply});

    const Timestamp before = Timestamp::Now();
    Error err = ProcessorAccess{*rig.p}.process({}, *live);
    const Timestamp after = Timestamp::Now();

    auto calls = rig.Calls("source_meta");
    ASSERT_EQ(calls.size(), 1u);
    const json want = {
        {"prod_id", kProd},
        {"version_id", 77},
        {"source_id", it.ID},
        {"original_filename", "C0009.MP4"},
        {"original_path", it.Path},
        {"card_label", "B-CAM"},
        {"original_size_bytes", 123456789012},
        {"frame_rate_num", 30000},
        {"frame_rate_den", 1001},
        {"start_timecode", "01:02:03;04"},
        {"duration_seconds", 12.345},
        {"width_px", 3840},
        {"height_px", 2160},
        {"audio_channels", 4},
        {"sound_events", {{{"start", 1.0}, {"end", 4.5}, {"kind", "loud_sustained"}, {"level_db", -12.5}}}},
        {"shot_changes", json::array()},
        {"app_version", "Clipmere 1.1.0"},
    };
    EXPECT_EQ(json::parse(calls[0].Body), want);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], (std::pair<std::string, double>{"Recording camera details", 1}));

    const Item got = rig.Reload()->Snapshot()[0];
    EXPECT_EQ(got.Attempts, 1);
    if (!c.done) {
      EXPECT_EQ(err.Message(), "Torvan had a problem (HTTP 500). Try again shortly.");
      EXPECT_EQ(got.Stage, stage::kUploaded);
      EXPECT_EQ(got.Reservation, it.Reservation);
      EXPECT_EQ(got.Location, it.Location);
      EXPECT_TRUE(fs::exists(proxy));
      continue;
    }
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(got.Stage, stage::kDone);
    EXPECT_EQ(got.Status, "In Torvan");
    EXPECT_EQ(got.Progress, 1);
    EXPECT_EQ(got.Error, "");
    ASSERT_TRUE(got.FinishedAt);
    EXPECT_GE(got.FinishedAt->UnixSeconds, before.UnixSeconds);
    EXPECT_LE(got.FinishedAt->UnixSeconds, after.UnixSeconds);
    EXPECT_EQ(got.ProxyPath, it.ProxyPath);  // still recorded
    EXPECT_EQ(fs::exists(proxy), c.keepProxy);
    EXPECT_EQ(got.Reservation, (Reservation{"s-9", 5, 77, "", "", "", "later"}));
    EXPECT_EQ(got.Location, "");
  }
}

TEST(Stages, AMissingCameraFileStopsOnlyTheStagesThatNeedIt) {
  struct Case {
    Stage at;
    bool hasProxy;
    bool refused;
  } cases[] = {
      {stage::kQueued, false, true},
      {stage::kProbed, false, true},
      {stage::kAnalysed, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    Rig rig;
    Item it;
    it.ID = test::HexID(3);
    it.ProductionID = kProd;
    it.Path = PathText(rig.dir / "card gone" / "C0003.MP4");
    it.Stage = c.at;
    it.Info = MediaInfo{};
    it.Info->Duration = 2;
    if (c.hasProxy) {
      it.ProxyPath = PathText(rig.Proxies() / (it.ID + ".mp4"));
      it.ProxySize = 1000;
    }
    auto live = rig.Add(it);
    rig.Script("create_upload", {Reply{.Body = test::ReservationReply("s-3", "https://up.torvan.com/files/x")}});
    StopAt stopAt(stage::kReserved, live, rig.q);
    rig.p->OnChange = [&] { stopAt(); };
    Error err = ProcessorAccess{*rig.p}.process(stopAt.stop.get_token(), *live);
    if (c.refused) {
      EXPECT_EQ(err.Message(), "the camera file is not available — is the card still connected? (" + it.Path + ")");
      EXPECT_EQ(rig.At(0), it);  // nothing changed
      EXPECT_EQ(rig.svc.RequestCount(), 0u);
    } else {
      EXPECT_TRUE(Is(err, ErrCancelled())) << err.Message();
      EXPECT_EQ(rig.At(0).Stage, stage::kReserved);
      EXPECT_EQ(rig.At(0).Location, "https://up.torvan.com/files/x");
    }
  }
}

TEST(Stages, TerminalAndUnknownStagesAreLeftAlone) {
  for (const Stage& s : {stage::kDone, stage::kFailed, stage::kDuplicate, Stage("mystery")}) {
    Rig rig;
    Item it;
    it.ID = test::HexID(4);
    it.Path = "/nowhere/C.MP4";  // missing too: not even checked
    it.Stage = s;
    auto live = rig.Add(it);
    int changes = 0;
    rig.p->OnChange = [&] { ++changes; };
    EXPECT_FALSE(ProcessorAccess{*rig.p}.process({}, *live)) << s;
    EXPECT_EQ(rig.At(0), it) << s;
    EXPECT_EQ(changes, 0) << s;
  }
}

// Values in the queue file never make the processor write or delete a file
// outside its proxies folder.
TEST(Stages, TheQueueFileCannotPointTheProxyElsewhere) {
  Rig rig;
  // A recorded proxy path that is not this clip's proxy file stays on disk.
  const fs::path precious = rig.dir / "precious.mp4";
  test::WriteFile(precious, "keep me");
  Item it;
  it.ID = test::HexID(8);
  it.ProductionID = kProd;
  it.Path = "/nowhere/C0008.MP4";
  it.Stage = stage::kUploaded;
  it.ProxyPath = PathText(precious);
  auto live = rig.Add(it);
  EXPECT_FALSE(ProcessorAccess{*rig.p}.process({}, *live));
  EXPECT_EQ(rig.At(0).Stage, stage::kDone);
  EXPECT_TRUE(fs::exists(precious));

  // An identity that is not one can't name the proxy file.
  const fs::path camera = rig.dir / "C0009.MP4";
  test::WriteFile(camera, "not read");
  Item odd;
  odd.ID = "../../escape";
  odd.Path = PathText(camera);
  odd.Stage = stage::kProbed;
  odd.Info = MediaInfo{};
  auto oddLive = rig.Add(odd);
  Error err = ProcessorAccess{*rig.p}.process({}, *oddLive);
  EXPECT_EQ(err.Message(), "the clip’s identity “../../escape” is not a valid source identity");
  EXPECT_EQ(rig.At(1).Stage, stage::kProbed);
  // Where Dir/proxies/../../escape.mp4 would have been.
  EXPECT_FALSE(fs::exists(rig.dir.Path().parent_path() / "escape.mp4"));
  EXPECT_FALSE(fs::exists(rig.dir.Path().parent_path() / "escape.mp4.part.mp4"));
}

// The data folder may be named another way than when the proxy was made
// (letter case, short names, a moved profile): the proxy still goes when the
// recorded path is the clip's proxy file.
TEST(Stages, TheProxyGoesWhenItsPathNamesTheSameFileAnotherWay) {
  Rig rig;
  const fs::path proxy = rig.Proxies() / (test::HexID(8) + ".mp4");
  test::WriteFile(proxy, "proxy bytes");
  const fs::path alias = rig.dir / "alias";
  fs::create_directory_symlink(rig.dir.Path(), alias);
  Item it;
  it.ID = test::HexID(8);
  it.ProductionID = kProd;
  it.Path = "/nowhere/C0008.MP4";
  it.Stage = stage::kUploaded;
  it.ProxyPath = PathText(alias / "proxies" / (it.ID + ".mp4"));
  auto live = rig.Add(it);
  EXPECT_FALSE(ProcessorAccess{*rig.p}.process({}, *live));
  EXPECT_EQ(rig.At(0).Stage, stage::kDone);
  EXPECT_EQ(rig.At(0).ProxyPath, it.ProxyPath);
  EXPECT_FALSE(fs::exists(proxy));
  EXPECT_TRUE(fs::is_directory(alias / "proxies"));
}

// The camera file is a pipe that FFmpeg opens and then waits on: the encode
// is under way, and without a working pause it would never end.
TEST(Stages, PauseDuringAnEncodeShowsPausedAndTheNextStartEncodesAgain) {
  // What the callback uses outlives the rig, which waits for the worker's
  // last notice (it may come after Running() has turned false).
  std::mutex mu;
  std::vector<std::string> statuses;  // of the second run
  std::atomic<bool> second = false;
  Rig rig;
  test::PipeCamera camera(rig.dir.Path(), "C0005.MP4");
  ASSERT_EQ(camera.Problem(), "");

  Item it;
  it.ID = test::HexID(5);
  it.ProductionID = kProd;
  it.Path = PathText(camera.Path());
  it.Stage = stage::kProbed;
  it.Info = camera.Info();
  auto live = rig.Add(it);

  // Set once: the last notice of a run may come after Running() has turned
  // false, so the callback is not swapped between runs. It holds the
  // processor itself, not the rig's pointer, which the rig's end clears
  // while that last notice may still run.
  Processor* proc = rig.p.get();
  rig.p->OnChange = [&, proc] {
    if (!second) return;
    const Item now = rig.At(0);
    {
      std::lock_guard lock(mu);
      statuses.push_back(now.Status);
    }
    if (now.Stage == stage::kProxied) proc->Pause();
  };

  rig.p->Start();
  camera.WaitOpened();
  EXPECT_TRUE(rig.p->Running());
  rig.p->Pause();
  const bool ended = rig.WaitStopped();
  camera.Release();
  ASSERT_TRUE(ended) << "the encode was not stopped";

  Item got = rig.At(0);
  EXPECT_EQ(got.Status, "Paused");
  EXPECT_EQ(got.Progress, 0);
  EXPECT_EQ(got.Stage, stage::kProbed);
  EXPECT_EQ(got.Attempts, 0);
  EXPECT_EQ(got.ProxyPath, "");
  for (const auto& e : fs::directory_iterator(rig.Proxies())) ADD_FAILURE() << "left behind: " << e.path();

  // The card is back: the next start makes the proxy from the beginning.
  fs::remove(camera.Path());
  fs::copy_file(camera.RealClip(), camera.Path());
  second = true;
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  got = rig.At(0);
  EXPECT_EQ(got.Stage, stage::kProxied);
  EXPECT_EQ(got.Status, "Paused");
  EXPECT_NEAR(test::Inspect(got.ProxyPath).Duration, camera.Info().Duration, 0.2);
  std::lock_guard lock(mu);
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const std::string& s) { return s.rfind("Making proxy ", 0) == 0; }));
}

}  // namespace
}  // namespace torvan
