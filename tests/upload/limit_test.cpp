// Where an upload stands from its first byte, what it says between attempts,
// and the cap on its speed, against the independent tus server: progress
// within a chunk (also for an upload resumed from the server's offset), the
// pause before a retry, the cap held over 20 MiB, and a cap changed while a
// chunk is on its way, which the same request follows. Also the cap as the
// user types it (under any number format) and as the data folder keeps it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <fstream>
#include <mutex>

#include "core/pipeline/time_left.h"
#include "core/platform/platform.h"
#include "core/upload/tus.h"
#include "core/upload/upload_limit.h"
#include "support/fake_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tus_server.h"
#include "upload/tus_util.h"

namespace torvan {
namespace {

using Steady = std::chrono::steady_clock;
using test::TusRequest;
using test::TusServer;
using test::TusServerOptions;

constexpr std::int64_t MiB = 1024 * 1024;
const std::string kOrigin = "https://www.torvan.com";

struct Line {
  test::FakeService authority;  // only its certificate authority is used
  TusServer server;
  test::TempDir dir;
  std::shared_ptr<test::RecordingClock> clock = std::make_shared<test::RecordingClock>();
  std::shared_ptr<SpeedLimit> limit = std::make_shared<SpeedLimit>();
  TusOptions options;

  explicit Line(TusServerOptions o = {}) : server(authority, std::move(o)) {
    options.HTTP = UploadHTTP(server.Settings());
    options.HTTP.SendLimit = limit;
    options.Pauses = clock;
  }

  std::string Create(std::int64_t size) {
    Reservation r;
    r.SessionUUID = "s";
    r.VersionID = 1;
    r.UploadEndpoint = server.Endpoint();
    r.UploadToken = "t";
    auto address = CreateViaWorker({}, r, 1, "clip.mp4", size, kOrigin, options);
    if (!address) ADD_FAILURE() << address.Err().Message();
    return address.Ok() ? *address : std::string();
  }

  std::vector<TusRequest> Sent(const std::string& method) const {
    std::vector<TusRequest> out;
    for (const TusRequest& r : server.Requests()) {
      if (r.Method == method) out.push_back(r);
    }
    return out;
  }
};

// The reports of one upload, taken on the uploading thread.
struct Reports {
  std::mutex mu;
  std::vector<std::int64_t> sending, acknowledged;
  TusProgress Sending() {
    return [this](std::int64_t held, std::int64_t) {
      std::lock_guard lock(mu);
      sending.push_back(held);
    };
  }
  TusProgress Acknowledged() {
    return [this](std::int64_t held, std::int64_t) {
      std::lock_guard lock(mu);
      acknowledged.push_back(held);
    };
  }
};

TEST(TusProgress, AChunkReportsItsBytesWhileOnItsWayFromTheOffsetTheServerHeld) {
  Line line;
  const std::int64_t size = 6 * MiB;
  const auto file = line.dir / "clip.mp4";
  test::WritePatternFile(file, size);
  const std::string address = line.Create(size);

  // A first run leaves 1 MiB at the server (one small chunk, then a cancel).
  {
    std::stop_source stop;
    TusOptions first = line.options;
    first.ChunkSize = 1 * MiB;
    Error err = TusUpload(stop.get_token(), address, file, kOrigin, [&](auto, auto) { stop.request_stop(); }, first);
    ASSERT_TRUE(Is(err, ErrCancelled())) << err.Message();
  }

  // The rest in one chunk, held to 3 MB/s so that it takes a while.
  line.limit->Set(3'000'000);
  Reports r;
  line.options.Sending = r.Sending();
  ASSERT_FALSE(TusUpload({}, address, file, kOrigin, r.Acknowledged(), line.options));

  ASSERT_GE(r.sending.size(), 3u);
  EXPECT_EQ(r.sending.front(), 1 * MiB) << "the first report is where the server stood";
  EXPECT_EQ(r.sending.back(), size);
  EXPECT_TRUE(std::is_sorted(r.sending.begin(), r.sending.end()));
  const auto within = std::count_if(r.sending.begin(), r.sending.end(),
                                    [&](std::int64_t h) { return h > 1 * MiB && h < size; });
  EXPECT_GE(within, 2) << "no report while the chunk was on its way";
  EXPECT_EQ(r.acknowledged, (std::vector<std::int64_t>{size}));
  EXPECT_EQ(line.Sent("PATCH").size(), 2u);
  EXPECT_EQ(test::ReadFile(line.server.StoredFile(address)), test::ReadFile(file));
}

TEST(TusProgress, APauseBeforeARetrySaysHowLongAndWhy) {
  TusServerOptions cut;
  cut.CutEvery = 2;  // the second PATCH breaks part-way
  Line line(cut);
  const std::int64_t size = 3 * MiB;
  const auto file = line.dir / "clip.mp4";
  test::WritePatternFile(file, size);
  const std::string address = line.Create(size);
  line.options.ChunkSize = 1 * MiB;
  std::vector<std::pair<std::chrono::seconds, std::string>> retries;
  line.options.Retrying = [&](std::chrono::seconds pause, const Error& why) {
    retries.emplace_back(pause, why.Message());
    EXPECT_EQ(line.clock->Pauses().size(), retries.size() - 1) << "reported as the pause begins";
  };
  ASSERT_FALSE(TusUpload({}, address, file, kOrigin, {}, line.options));
  // Every other PATCH breaks, and each is retried after the first pause.
  ASSERT_FALSE(retries.empty());
  std::vector<std::chrono::milliseconds> said;
  for (const auto& [pause, why] : retries) {
    EXPECT_EQ(pause, std::chrono::seconds(1));
    EXPECT_FALSE(why.empty());
    said.push_back(pause);
  }
  EXPECT_EQ(line.clock->Pauses(), said);
}

TEST(TusSpeedLimit, AnUploadKeepsToTheCap) {
  Line line;
  const std::int64_t size = 20 * MiB;
  const auto file = line.dir / "clip.mp4";
  test::WritePatternFile(file, size);
  const std::string address = line.Create(size);
  const double cap = 8'000'000;
  line.limit->Set(static_cast<std::int64_t>(cap));

  const auto start = Steady::now();
  ASSERT_FALSE(TusUpload({}, address, file, kOrigin, {}, line.options));
  const double took = std::chrono::duration<double>(Steady::now() - start).count();
  // Faster than the cap by more than a tenth would break it; a slower machine
  // only takes longer, so this side alone is checked here.
  EXPECT_GE(took, static_cast<double>(size) / (cap * 1.1)) << "sent at " << size / took / 1e6 << " MB/s";
  EXPECT_EQ(test::ReadFile(line.server.StoredFile(address)), test::ReadFile(file));
}

// A cap so low that the whole file would not go in one request's time: each
// request carries what the cap lets through in half that time, so none is
// cut and nothing is tried again.
TEST(TusSpeedLimit, ALowCapSizesEachRequestToEndWithinItsTime) {
  Line line;
  const std::int64_t size = 6 * MiB;
  const auto file = line.dir / "clip.mp4";
  test::WritePatternFile(file, size);
  const std::string address = line.Create(size);
  const std::int64_t cap = 1'000'000;
  line.options.HTTP.Timeout = std::chrono::seconds(4);  // 6 MiB at the cap takes 6.3 s
  line.limit->Set(cap);

  ASSERT_FALSE(TusUpload({}, address, file, kOrigin, {}, line.options));
  EXPECT_TRUE(line.clock->Pauses().empty()) << "a request was broken off and tried again";
  ASSERT_TRUE(line.server.WaitForIdle());
  const auto patches = line.Sent("PATCH");
  ASSERT_GE(patches.size(), 3u);
  for (const TusRequest& p : patches) {
    EXPECT_FALSE(p.Cut);
    EXPECT_EQ(p.Status, 204);
    ASSERT_TRUE(p.Length.has_value());
    EXPECT_LE(*p.Length, cap * 2) << "more than half a time-out's bytes at the cap";
  }
  EXPECT_EQ(test::ReadFile(line.server.StoredFile(address)), test::ReadFile(file));
}

// A cap changed while the one chunk is on its way: the same request follows
// it, and the upload neither starts again nor sends a byte twice.
TEST(TusSpeedLimit, AChangedCapTakesHoldWithoutStartingTheUploadAgain) {
  struct Case {
    const char* name;
    std::int64_t before, after;  // bytes per second, 0: none
  };
  for (const Case& c : {Case{"lowered", 40'000'000, 3'000'000}, Case{"lifted", 1'000'000, 0}}) {
    SCOPED_TRACE(c.name);
    Line line;
    const std::int64_t size = 20 * MiB;
    const auto file = line.dir / "clip.mp4";
    test::WritePatternFile(file, size);
    const std::string address = line.Create(size);
    line.limit->Set(c.before);

    std::atomic<std::int64_t> changedAt = -1;
    Steady::time_point changed;
    line.options.Sending = [&](std::int64_t held, std::int64_t) {
      if (changedAt < 0 && held >= 2 * MiB) {
        changed = Steady::now();
        changedAt = held;
        line.limit->Set(c.after);
      }
    };
    ASSERT_FALSE(TusUpload({}, address, file, kOrigin, {}, line.options));
    const double after = std::chrono::duration<double>(Steady::now() - changed).count();
    ASSERT_GE(changedAt.load(), 2 * MiB);

    const double rest = static_cast<double>(size - changedAt);
    if (c.after > 0) {
      // The rest, less what curl and the socket had in hand, went no faster
      // than the new cap allows.
      EXPECT_GE(after, (rest - 2.0 * MiB) / (static_cast<double>(c.after) * 1.1));
    } else {
      // At the old cap the rest would have taken rest / 1 MB/s (18 s).
      EXPECT_LT(after, rest / static_cast<double>(c.before) / 2);
    }
    ASSERT_TRUE(line.server.WaitForIdle());
    ASSERT_EQ(line.Sent("PATCH").size(), 1u) << "the upload started again";
    EXPECT_EQ(line.Sent("PATCH")[0].Received, size);
    EXPECT_EQ(test::ReadFile(line.server.StoredFile(address)), test::ReadFile(file));
  }
}

TEST(UploadLimit, ReadsWhatTheUserTypes) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  for (const Case& c : {Case{"2", 2.0}, Case{"1.5", 1.5}, Case{"0,5", 0.5}, Case{" 3 MB/s ", 3.0},
                        Case{"4mb", 4.0}, Case{"", 0.0}, Case{"off", 0.0}, Case{"0", 0.0}, Case{"None", 0.0},
                        Case{"-1", std::nullopt}, Case{"fast", std::nullopt}, Case{"1.2.3", std::nullopt},
                        Case{".", std::nullopt}, Case{"20000", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUploadLimit(c.text), c.want);
  }
  EXPECT_EQ(LimitBytes(2), 2'000'000);
  EXPECT_EQ(LimitBytes(0), 0);
  EXPECT_EQ(LimitBytes(-3), 0);
}

TEST(UploadLimit, IsKeptInTheDataFolderAndGoesWhenTurnedOff) {
  test::TempDir dir;
  EXPECT_EQ(LoadUploadLimit(dir.Path()), 0);
  ASSERT_FALSE(SaveUploadLimit(dir.Path(), 2.5));
  EXPECT_EQ(LoadUploadLimit(dir.Path()), 2.5);
  EXPECT_TRUE(std::filesystem::exists(dir / kUploadLimitFile));
  ASSERT_FALSE(SaveUploadLimit(dir.Path(), 0));
  EXPECT_FALSE(std::filesystem::exists(dir / kUploadLimitFile));
  EXPECT_EQ(LoadUploadLimit(dir.Path()), 0);

  // What does not read, or would stop the uploads, is no cap.
  for (const char* text : {"{", R"({"mb_per_second": "2"})", R"({"mb_per_second": -1})", R"([2])",
                           R"({"mb_per_second": 0})", R"({"mb_per_second": 1e300})"}) {
    SCOPED_TRACE(text);
    std::ofstream(dir / kUploadLimitFile) << text;
    EXPECT_EQ(LoadUploadLimit(dir.Path()), 0);
  }
}


// A system number format whose decimal mark is a comma, for the life of the
// object: an installed German one, or one made for the test with localedef
// (its files in a temporary folder that LOCPATH names). The C library's
// number reading and writing follow it, as they do in the app, which takes
// the user's format at start.
class CommaNumbers {
 public:
  CommaNumbers() {
    const char* was = std::setlocale(LC_ALL, nullptr);
    was_ = was ? was : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (Use(name)) return;
    }
    auto made = platform::RunProcess(
        {}, {"/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", (dir_ / "de_DE.UTF-8").string()}, {}, {}});
    if (!made || !std::filesystem::exists(dir_ / "de_DE.UTF-8")) return;
    path_.emplace("LOCPATH", dir_.Path().string());
    Use("de_DE.UTF-8");
  }
  ~CommaNumbers() { std::setlocale(LC_ALL, was_.c_str()); }
  CommaNumbers(const CommaNumbers&) = delete;
  CommaNumbers& operator=(const CommaNumbers&) = delete;

  bool Active() const { return active_; }

 private:
  bool Use(const char* name) {
    active_ = std::setlocale(LC_ALL, name) && std::string(std::localeconv()->decimal_point) == ",";
    return active_;
  }

  std::string was_;
  test::TempDir dir_;
  std::optional<test::ScopedEnv> path_;
  bool active_ = false;
};

// The cap reads and shows the same under a number format with a decimal
// comma as under any other: both marks are read, the cap shows with a full
// stop, and what is no sensible speed (however long) is refused, not thrown.
TEST(UploadLimit, ReadsAndShowsTheSameWhateverTheNumberFormat) {
  CommaNumbers comma;
  ASSERT_TRUE(comma.Active()) << "no number format with a decimal comma could be set";
  const std::string digits400(400, '1');
  const std::string tiny400 = "0." + std::string(398, '0') + "1";
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  for (const Case& c : std::vector<Case>{{"0,5", 0.5},
                                          {"0.5", 0.5},
                                          {"1,5", 1.5},
                                          {"1.5", 1.5},
                                          {"1,5 MB/s", 1.5},
                                          {",25", 0.25},
                                          {"3.", 3.0},
                                          {"0,05", 0.05},
                                          {"0.01", 0.01},
                                          {"10000", 10'000.0},
                                          {"00000000000000000000002", 2.0},
                                          {"0,0", 0.0},
                                          {digits400, std::nullopt},
                                          {digits400 + ",5", std::nullopt},
                                          {tiny400, std::nullopt},
                                          {"0.001", std::nullopt},
                                          {"10000,5", std::nullopt},
                                          {"1,2.3", std::nullopt},
                                          {"1e3", std::nullopt},
                                          {"inf", std::nullopt},
                                          {"nan", std::nullopt},
                                          {"0x10", std::nullopt},
                                          {"1 000", std::nullopt}}) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::optional<double> got;
    EXPECT_NO_THROW(got = ParseUploadLimit(c.text));
    EXPECT_EQ(got, c.want);
  }
  for (const auto& [mb, text] : std::vector<std::pair<double, std::string>>{
           {2, "2 MB/s"}, {1.5, "1.5 MB/s"}, {0.05, "0.05 MB/s"}, {2.25, "2.25 MB/s"}, {10'000, "10000 MB/s"}}) {
    EXPECT_EQ(LimitText(mb * 1e6), text);
    EXPECT_EQ(ParseUploadLimit(LimitText(mb * 1e6)), mb) << "shown and read back";
  }
  EXPECT_EQ(SpeedText(3.4e6), "3.4 MB/s");
  EXPECT_EQ(SpeedText(850e3), "850 KB/s");
}

}  // namespace
}  // namespace torvan
