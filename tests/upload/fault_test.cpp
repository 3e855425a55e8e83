// Upload behaviour against the stand-in service, which can answer anything:
// chunking, resuming, retries and their pauses, expired addresses, creation
// replies, refusals and cancellation. Sizes are in KiB where the program
// works in MiB, with the chunk size shrunk to match.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include "core/base/paths.h"
#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "upload/tus_util.h"

namespace torvan {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::FakeService;
using test::Reply;
using test::Request;

constexpr std::int64_t KiB = 1024;
// A 120 KiB file, the usual size below, goes out as 50, 50 and 20 KiB: two full chunks and a short
// one.
constexpr std::int64_t kChunk = 50 * KiB;
const std::string kOrigin = "https://www.torvan.com";
const std::string kPath = "/files/up-1";

// The host name is part of the addresses the creation tests expect, so the two must change
// together.
FakeService NewUploadService() { return FakeService(test::FakeServiceOptions{.Host = "uploads.torvan.com"}); }

// One upload address on the stand-in service that keeps the bytes it is sent,
// as a tus server does. Steps queued with Next() answer the next HEAD or
// PATCH in its place (they may change what is stored).
class FakeUpload {
 public:
  using Step = std::function<Reply(const Request&, std::string& stored)>;

  // The handlers keep `this`, so the object must stay where it is and live as long as requests can
  // arrive. The path is fixed, so a service carries one FakeUpload.
  FakeUpload(FakeService& svc, std::int64_t size) : svc_(svc), size_(size) {
    svc.Handle("HEAD", kPath, [this](const Request& r) { return Answer(r, heads_, &FakeUpload::Head); });
    svc.Handle("PATCH", kPath, [this](const Request& r) { return Answer(r, patches_, &FakeUpload::Patch); });
  }

  std::string Address() const { return svc_.Origin() + kPath; }
  // Stands for bytes left by an earlier run. They should be the start of the file, or the final
  // comparison with Stored() fails.
  void Preload(std::string bytes) {
    std::lock_guard lock(mu_);
    stored_ = std::move(bytes);
  }
  // A queued step answers one request and is then gone; steps run in the order they were queued
  // and go before an AlwaysHead step.
  void NextHead(Step s) {
    std::lock_guard lock(mu_);
    heads_.push_back(std::move(s));
  }
  void NextPatch(Step s) {
    std::lock_guard lock(mu_);
    patches_.push_back(std::move(s));
  }
  // Every HEAD, or every PATCH, from now on.
  void AlwaysHead(Step s) {
    std::lock_guard lock(mu_);
    alwaysHead_ = std::move(s);
  }
  void AlwaysPatch(Step s) {
    std::lock_guard lock(mu_);
    alwaysPatch_ = std::move(s);
  }
  // Takes the lock, so a step must not call it; steps get the stored bytes as an argument instead.
  std::string Stored() const {
    std::lock_guard lock(mu_);
    return stored_;
  }

  // The normal answers of a tus server.
  Reply Head(const Request&, std::string& stored) const {
    // Takes no lock, because Answer already holds it. That also lets a test's step call Head to
    // give the normal answer for one request.
    return Reply{.Status = 200,
                 .Headers = {{"Upload-Offset", std::to_string(stored.size())},
                             {"Upload-Length", std::to_string(size_)},
                             {"Tus-Resumable", "1.0.0"}}};
  }
  Reply Patch(const Request& r, std::string& stored) const {
    // An offset that is not exactly the stored length is refused and nothing is kept, so a client
    // that skips or repeats bytes can't end up with a matching file unnoticed.
    if (r.Header("Upload-Offset") != std::to_string(stored.size())) return Reply{.Status = 409};
    stored += r.Body;
    return Reply{.Status = 204, .Headers = {{"Upload-Offset", std::to_string(stored.size())}}};
  }

 private:
  // Picks the answer in this order: a queued step, the standing step, the normal reply. The lock
  // is held while the step runs, so it can change the stored bytes without racing another request.
  Reply Answer(const Request& r, std::deque<Step>& queue, Reply (FakeUpload::*normal)(const Request&, std::string&)
                                                              const) {
    std::lock_guard lock(mu_);
    if (!queue.empty()) {
      Step s = std::move(queue.front());
      queue.pop_front();
      return s(r, stored_);
    }
    // The queue's address tells which method is being answered, since both handlers share this
    // function.
    const Step& always = &queue == &heads_ ? alwaysHead_ : alwaysPatch_;
    if (always) return always(r, stored_);
    return (this->*normal)(r, stored_);
  }

  FakeService& svc_;
  const std::int64_t size_;
  mutable std::mutex mu_;
  std::string stored_;
  std::deque<Step> heads_, patches_;
  Step alwaysHead_, alwaysPatch_;
};

// A step that replies with a fixed status and leaves the stored bytes alone, so a later HEAD
// reports the same offset as before. It keeps copies of its arguments, because it runs after this
// function has returned.
FakeUpload::Step Status(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return [status, headers](const Request&, std::string&) { return Reply{.Status = status, .Headers = headers}; };
}

// What an upload test needs: the service, a file of the given size and options that point at both.
// The clock is shared with the options, so a test can read the pauses the upload asked for.
struct Fixture {
  FakeService svc = NewUploadService();
  test::TempDir dir;
  std::shared_ptr<test::RecordingClock> clock = std::make_shared<test::RecordingClock>();
  TusOptions options;
  std::string bytes;
  std::filesystem::path file;

  explicit Fixture(std::int64_t size) {
    options.HTTP = UploadHTTP(svc.Settings());
    options.ChunkSize = kChunk;
    options.Pauses = clock;
    bytes = test::PatternBytes(static_cast<std::size_t>(size));
    file = dir / "A001.mp4";
    test::WriteFile(file, bytes);
  }

  // Keeps the order in which the service lists its requests, so index 1 is the second request of
  // that method.
  std::vector<Request> Sent(const std::string& method) const {
    std::vector<Request> out;
    for (const Request& r : svc.Requests()) {
      if (r.Method == method) out.push_back(r);
    }
    return out;
  }
};

struct Progress {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  // The callback writes into this object, which therefore has to outlive the upload it is given
  // to.
  TusProgress Callback() {
    return [this](std::int64_t held, std::int64_t size) { calls.emplace_back(held, size); };
  }
};

// Builds the expected pause list in the clock's unit: {1, 3} becomes 1000 ms and 3000 ms.
std::vector<milliseconds> Seconds(std::initializer_list<int> s) {
  std::vector<milliseconds> out;
  for (int v : s) out.push_back(seconds(v));
  return out;
}

TEST(TusUpload, SendsTheFileInChunksAndReportsEachOne) {
  Fixture f(120 * KiB);
  FakeUpload up(f.svc, 120 * KiB);
  Progress progress;
  // An Error is true when something failed, so ASSERT_FALSE here means that the upload succeeded.
  ASSERT_FALSE(TusUpload({}, up.Address(), f.file, kOrigin, progress.Callback(), f.options));

  EXPECT_EQ(up.Stored(), f.bytes);
  // The first number is the total held after a chunk, not the size of that chunk.
  const std::vector<std::pair<std::int64_t, std::int64_t>> want = {
      {50 * KiB, 120 * KiB}, {100 * KiB, 120 * KiB}, {120 * KiB, 120 * KiB}};
  EXPECT_EQ(progress.calls, want);
  EXPECT_TRUE(f.clock->Pauses().empty());

  const auto all = f.svc.Requests();
  // One HEAD to learn the offset, then three PATCHes.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Method, "HEAD");
  EXPECT_EQ(all[0].Header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(all[0].Header("Origin"), kOrigin);
  const std::int64_t offsets[] = {0, 50 * KiB, 100 * KiB};
  const std::int64_t lengths[] = {50 * KiB, 50 * KiB, 20 * KiB};
  for (int i = 0; i < 3; ++i) {
    // Index 0 is the HEAD, so chunk i is request i + 1.
    const Request& p = all[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(p.Method, "PATCH");
    EXPECT_EQ(p.Header("Upload-Offset"), std::to_string(offsets[i]));
    EXPECT_EQ(p.Header("Content-Length"), std::to_string(lengths[i]));
    EXPECT_EQ(p.Header("Content-Type"), "application/offset+octet-stream");
    EXPECT_EQ(p.Header("Tus-Resumable"), "1.0.0");
    EXPECT_EQ(p.Header("Origin"), kOrigin);
    EXPECT_EQ(p.Body, f.bytes.substr(static_cast<std::size_t>(offsets[i]), static_cast<std::size_t>(lengths[i])));
  }
  // Neither the HEAD nor the PATCHes may carry login details to the upload address.
  for (const Request& r : all) {
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_FALSE(r.HasHeader("Cookie"));
  }
}

TEST(TusUpload, StartsFromTheOffsetTheServiceHolds) {
  Fixture f(120 * KiB);
  FakeUpload up(f.svc, 120 * KiB);
  // Chunks are counted from the offset found, not from multiples of the chunk size: 60 KiB is
  // already there, so the rest goes as 60 to 110 and 110 to 120.
  up.Preload(f.bytes.substr(0, 60 * KiB));
  Progress progress;
  ASSERT_FALSE(TusUpload({}, up.Address(), f.file, kOrigin, progress.Callback(), f.options));

  EXPECT_EQ(up.Stored(), f.bytes);
  const auto patches = f.Sent("PATCH");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].Header("Upload-Offset"), std::to_string(60 * KiB));
  EXPECT_EQ(patches[0].Body.size(), static_cast<std::size_t>(50 * KiB));
  EXPECT_EQ(patches[1].Header("Upload-Offset"), std::to_string(110 * KiB));
  EXPECT_EQ(patches[1].Body.size(), static_cast<std::size_t>(10 * KiB));
  // The 60 KiB found by the HEAD gets no report of its own; the first call comes after the first
  // chunk sent now.
  const std::vector<std::pair<std::int64_t, std::int64_t>> want = {{110 * KiB, 120 * KiB}, {120 * KiB, 120 * KiB}};
  EXPECT_EQ(progress.calls, want);
}

TEST(TusUpload, TakesTheNewOffsetFromTheReplyOnlyWhenItAdvances) {
  struct Case {
    std::string name;
    // The first PATCH's "Upload-Offset" reply header (nullopt: none); the
    // server keeps `kept` bytes of it.
    std::optional<std::string> header;
    std::int64_t kept;
    std::int64_t nextOffset;  // where the second PATCH must start
  };
  // In the first four cases the header is missing or does not move past offset 0, so the client
  // has to count the 50 KiB it sent. In the last one the reply is believed: 20 KiB is an advance,
  // though less than the chunk.
  const std::vector<Case> cases = {
      {"no header", std::nullopt, kChunk, kChunk},
      {"the offset sent", "0", kChunk, kChunk},
      {"unreadable", "fifty", kChunk, kChunk},
      {"negative", "-1", kChunk, kChunk},
      {"part of the chunk kept", std::to_string(20 * KiB), 20 * KiB, 20 * KiB},
  };
  for (const Case& c : cases) {
    Fixture f(120 * KiB);
    FakeUpload up(f.svc, 120 * KiB);
    // The step refers to the loop's `c`, which stays valid because the upload ends within the same
    // round.
    up.NextPatch([&c](const Request& r, std::string& stored) {
      stored += r.Body.substr(0, static_cast<std::size_t>(c.kept));
      Reply reply{.Status = 204};
      if (c.header) reply.Headers.emplace_back("Upload-Offset", *c.header);
      return reply;
    });
    Progress progress;
    ASSERT_FALSE(TusUpload({}, up.Address(), f.file, kOrigin, progress.Callback(), f.options)) << c.name;
    EXPECT_EQ(up.Stored(), f.bytes) << c.name;
    const auto patches = f.Sent("PATCH");
    ASSERT_GE(patches.size(), 2u) << c.name;
    EXPECT_EQ(patches[1].Header("Upload-Offset"), std::to_string(c.nextOffset)) << c.name;
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls[0].first, c.nextOffset) << c.name;
    // A second HEAD would show that the client took the odd header for a failure.
    EXPECT_EQ(f.Sent("HEAD").size(), 1u) << c.name;  // no retry was needed
  }
}

TEST(TusUpload, RetriesAFailedChunkFromTheOffsetAHeadReports) {
  Fixture f(120 * KiB);
  FakeUpload up(f.svc, 120 * KiB);
  // The first PATCH keeps 30 KiB and then fails.
  up.NextPatch([](const Request& r, std::string& stored) {
    // Storing part of the body before failing makes the client's own count wrong: it can't tell
    // from the 500 whether 0, 30 or 50 KiB arrived.
    stored += r.Body.substr(0, static_cast<std::size_t>(30 * KiB));
    return Reply{.Status = 500};
  });
  Progress progress;
  ASSERT_FALSE(TusUpload({}, up.Address(), f.file, kOrigin, progress.Callback(), f.options));

  EXPECT_EQ(up.Stored(), f.bytes);
  EXPECT_EQ(f.clock->Pauses(), Seconds({1}));
  const auto all = f.svc.Requests();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[1].Method, "PATCH");
  EXPECT_EQ(all[2].Method, "HEAD");  // after the pause, before the new PATCH
  EXPECT_EQ(all[3].Method, "PATCH");
  // Sending again from 0 would be refused with 409, and going on from 50 KiB would leave a gap.
  EXPECT_EQ(all[3].Header("Upload-Offset"), std::to_string(30 * KiB));
  EXPECT_EQ(all[3].Body.size(), static_cast<std::size_t>(50 * KiB));
  // The retried chunk starts at 30 KiB and is a full 50 KiB long, so the first report is 80 KiB.
  // The failed request itself reports nothing.
  EXPECT_EQ(progress.calls.front().first, 80 * KiB);
}

TEST(TusUpload, GivesUpAfterSevenAttemptsWithTheWholeSchedule) {
  struct Case {
    int status;
    std::string want;
  };
  // A 403 on PATCH is an ordinary failure, unlike on HEAD.
  const std::vector<Case> cases = {
      {500, "upload chunk failed (HTTP 500)"},
      {403, "upload chunk failed (HTTP 403)"},
      {409, "upload chunk failed (HTTP 409)"},
      {302, "upload chunk failed (HTTP 302)"},
  };
  for (const Case& c : cases) {
    Fixture f(120 * KiB);
    FakeUpload up(f.svc, 120 * KiB);
    // Nothing is stored, so the HEAD before a retry keeps reporting 0 and each failure counts
    // towards the limit.
    up.AlwaysPatch(Status(c.status));
    Progress progress;
    Error err = TusUpload({}, up.Address(), f.file, kOrigin, progress.Callback(), f.options);
    // The error is that of the failed chunk itself, with its status. The 302 case also shows that
    // a redirect is not followed.
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_FALSE(Is(err, ErrUploadExpired()));
    // Six pauses lie between seven attempts. None follows the last one, as there is nothing left
    // to wait for.
    EXPECT_EQ(f.clock->Pauses(), Seconds({1, 3, 8, 20, 45, 90})) << c.status;
    EXPECT_EQ(f.Sent("PATCH").size(), 7u) << c.status;
    EXPECT_EQ(f.Sent("HEAD").size(), 7u) << c.status;  // the first, then one before each retry
    EXPECT_TRUE(progress.calls.empty());
  }
}

// Every request breaks, but the service keeps half of what each carried (as
// a request cut by its time-out on a slow line does): each moves the upload
// on, so none counts towards giving up, and the pause stays the first one.
TEST(TusUpload, ABrokenRequestAfterWhichTheServiceHoldsMoreIsNotAFailedTry) {
  Fixture f(120 * KiB);
  FakeUpload up(f.svc, 120 * KiB);
  up.AlwaysPatch([](const Request& r, std::string& stored) {
    // The same offset check as in Patch, so that the upload passes only if the client asks for the
    // new position after a break.
    if (r.Header("Upload-Offset") != std::to_string(stored.size())) return Reply{.Status = 409};
    // Rounds up so that a last single byte is kept: (1 + 1) / 2 is 1, while 1 / 2 would keep
    // nothing and the upload could never finish.
    stored += r.Body.substr(0, (r.Body.size() + 1) / 2);
    return Reply{.Status = 500};
  });
  ASSERT_FALSE(TusUpload({}, up.Address(), f.file, kOrigin, {}, f.options));
  EXPECT_EQ(up.Stored(), f.bytes);
  const auto patches = f.Sent("PATCH");
  // It takes 19 here: three requests keep 25 KiB each and leave 45 KiB, which then halves 16 times
  // before it reaches zero.
  ASSERT_GT(patches.size(), 7u) << "more broken requests than seven tries allow";
  // A first pause after each, before the HEAD that finds the service moved on.
  EXPECT_EQ(f.clock->Pauses(), std::vector<milliseconds>(patches.size(), seconds(1)));
}

TEST(TusUpload, FailedHeadsDuringRetriesAreFailedAttempts) {
  Fixture f(120 * KiB);
  FakeUpload up(f.svc, 120 * KiB);
  up.NextPatch(Status(500));
  // The queued step lets the upload begin normally; from the second HEAD on, the standing 503
  // answers.
  up.NextHead([&up](const Request& r, std::string& stored) { return up.Head(r, stored); });  // the first HEAD
  up.AlwaysHead(Status(503));
  Error err = TusUpload({}, up.Address(), f.file, kOrigin, {}, f.options);
  EXPECT_EQ(err.Message(), "upload position could not be read (HTTP 503)");
  // The failed PATCH is the first attempt and the six HEADs after the pauses are the others, seven
  // in all. The error returned is that of the last attempt, hence the HEAD's text and not the
  // chunk's.
  EXPECT_EQ(f.clock->Pauses().size(), 6u);
  EXPECT_EQ(f.Sent("PATCH").size(), 1u);  // no PATCH without a fresh offset
}

TEST(TusUpload, AHeadDuringARetryThatReportsTheWholeFileEndsTheUpload) {
  Fixture f(40 * KiB);  // one chunk
  FakeUpload up(f.svc, 40 * KiB);
  // The service keeps everything but the reply is lost in a 502.
  up.NextPatch([](const Request& r, std::string& stored) {
    // The HEAD after the pause finds 40 of 40 KiB, so the upload must end as a success without
    // sending the chunk again.
    stored += r.Body;
    return Reply{.Status = 502};
  });
  ASSERT_FALSE(TusUpload({}, up.Address(), f.file, kOrigin, {}, f.options));
  EXPECT_EQ(up.Stored(), f.bytes);
  EXPECT_EQ(f.Sent("PATCH").size(), 1u);
  EXPECT_EQ(f.Sent("HEAD").size(), 2u);
  EXPECT_EQ(f.clock->Pauses(), Seconds({1}));
}

TEST(TusUpload, AGoneAddressIsTheSharedExpiredError) {
  // `arrange` sets up the service's answers; `patches` and `pauses` are how many of each may
  // happen before the upload stops.
  struct Case {
    std::string name;
    std::function<void(FakeUpload&)> arrange;
    std::size_t patches;
    std::size_t pauses;
  };
  // A HEAD answered 403, 404 or 410 means expired, at the start or during a retry. A PATCH means
  // it with 404 and 410 alone: its 403 is retried, which is why the last case shows one pause
  // before the HEAD's 410 settles it.
  const std::vector<Case> cases = {
      {"first HEAD 403", [](FakeUpload& u) { u.AlwaysHead(Status(403)); }, 0, 0},
      {"first HEAD 404", [](FakeUpload& u) { u.AlwaysHead(Status(404)); }, 0, 0},
      {"first HEAD 410", [](FakeUpload& u) { u.AlwaysHead(Status(410)); }, 0, 0},
      {"PATCH 404", [](FakeUpload& u) { u.AlwaysPatch(Status(404)); }, 1, 0},
      {"PATCH 410", [](FakeUpload& u) { u.AlwaysPatch(Status(410)); }, 1, 0},
      {"retry HEAD 403",
       [](FakeUpload& u) {
         u.NextPatch(Status(500));
         u.NextHead([&u](const Request& r, std::string& s) { return u.Head(r, s); });
         u.AlwaysHead(Status(403));
       },
       1, 1},
      {"retry HEAD 410 after a PATCH 403",
       [](FakeUpload& u) {
         u.NextPatch(Status(403));
         u.NextHead([&u](const Request& r, std::string& s) { return u.Head(r, s); });
         u.AlwaysHead(Status(410));
       },
       1, 1},
  };
  for (const Case& c : cases) {
    Fixture f(120 * KiB);
    FakeUpload up(f.svc, 120 * KiB);
    c.arrange(up);
    Error err = TusUpload({}, up.Address(), f.file, kOrigin, {}, f.options);
    EXPECT_TRUE(Is(err, ErrUploadExpired())) << c.name << ": " << err.Message();
    // The text is the same whatever the status was, so callers can recognise one error for all of
    // these.
    EXPECT_EQ(err.Message(), "the upload address expired") << c.name;
    EXPECT_EQ(f.Sent("PATCH").size(), c.patches) << c.name;
    EXPECT_EQ(f.clock->Pauses().size(), c.pauses) << c.name;
  }
}

TEST(TusOffset, ReadsTheOffsetOrSaysWhyNot) {
  // Either `offset` is set and the call must succeed with it, or `error` is the exact text it must
  // fail with.
  struct Case {
    Reply reply;
    std::optional<std::int64_t> offset;
    std::string error;
  };
  // The header has to be a whole, non-negative number that fits in 64 signed bits. "12kb" must not
  // be read as 12, and twenty nines are beyond the largest value, about 9.2 * 10^18. A 401 is an
  // ordinary failure, unlike 403, 404 and 410.
  const std::vector<Case> cases = {
      {Reply{.Status = 200, .Headers = {{"Upload-Offset", "12345"}}}, 12345, ""},
      {Reply{.Status = 204, .Headers = {{"Upload-Offset", "0"}}}, 0, ""},
      {Reply{.Status = 200}, std::nullopt, "the video service returned an invalid upload position"},
      {Reply{.Status = 200, .Headers = {{"Upload-Offset", "-1"}}}, std::nullopt,
       "the video service returned an invalid upload position"},
      {Reply{.Status = 200, .Headers = {{"Upload-Offset", "12kb"}}}, std::nullopt,
       "the video service returned an invalid upload position"},
      {Reply{.Status = 200, .Headers = {{"Upload-Offset", "99999999999999999999"}}}, std::nullopt,
       "the video service returned an invalid upload position"},
      {Reply{.Status = 500}, std::nullopt, "upload position could not be read (HTTP 500)"},
      {Reply{.Status = 301, .Headers = {{"Location", "https://elsewhere.torvan.com/"}}}, std::nullopt,
       "upload position could not be read (HTTP 301)"},
      {Reply{.Status = 401}, std::nullopt, "upload position could not be read (HTTP 401)"},
      {Reply{.Status = 403}, std::nullopt, "the upload address expired"},
      {Reply{.Status = 404}, std::nullopt, "the upload address expired"},
      {Reply{.Status = 410}, std::nullopt, "the upload address expired"},
  };
  for (const Case& c : cases) {
    FakeService svc = NewUploadService();
    svc.Answer("HEAD", kPath, {c.reply});
    TusOptions options;
    options.HTTP = UploadHTTP(svc.Settings());
    auto got = tusOffset({}, svc.Origin() + kPath, kOrigin, options);
    if (c.offset) {
      ASSERT_TRUE(got.Ok()) << c.reply.Status << ": " << got.Err().Message();
      EXPECT_EQ(*got, *c.offset);
    } else {
      ASSERT_FALSE(got.Ok()) << c.reply.Status;
      EXPECT_EQ(got.Err().Message(), c.error);
    }
    const auto sent = svc.Requests();
    // A single request shows that this call neither retries after a failure nor follows the 301.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Method, "HEAD");
    EXPECT_EQ(sent[0].Header("Tus-Resumable"), "1.0.0");
    EXPECT_EQ(sent[0].Header("Origin"), kOrigin);
  }
}

TEST(TusUpload, AFailedFirstHeadIsReturnedAtOnce) {
  Fixture f(120 * KiB);
  FakeUpload up(f.svc, 120 * KiB);
  // The retry schedule covers failures after the first offset is known. Before that the caller
  // gets the error straight away, with no pause.
  up.AlwaysHead(Status(500));
  Error err = TusUpload({}, up.Address(), f.file, kOrigin, {}, f.options);
  EXPECT_EQ(err.Message(), "upload position could not be read (HTTP 500)");
  EXPECT_TRUE(f.Sent("PATCH").empty());
  EXPECT_TRUE(f.clock->Pauses().empty());
}

TEST(TusUpload, AnEmptyFileNeedsOnlyTheHead) {
  Fixture f(0);
  FakeUpload up(f.svc, 0);
  Progress progress;
  // The HEAD reports offset 0 for a size of 0, so the upload is complete before a chunk is due and
  // no progress is reported.
  ASSERT_FALSE(TusUpload({}, up.Address(), f.file, kOrigin, progress.Callback(), f.options));
  EXPECT_EQ(f.svc.RequestCount(), 1u);
  EXPECT_TRUE(progress.calls.empty());
}

TEST(TusUpload, AMissingFileFailsBeforeAnyRequest) {
  Fixture f(10);
  FakeUpload up(f.svc, 10);
  const auto missing = f.dir / "gone.mp4";
  Error err = TusUpload({}, up.Address(), missing, kOrigin, {}, f.options);
  // The message has to name the file, and the count of zero below shows that the file is checked
  // before the service is contacted.
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(PathText(missing)), std::string::npos) << err.Message();
  EXPECT_EQ(f.svc.RequestCount(), 0u);
}

// ---- Creating an upload -------------------------------------------------------

Reservation TestReservation(const FakeService& svc) {
  Reservation r;
  r.SessionUUID = "5b0e-session";
  r.AssetID = 77;
  r.VersionID = 9001;
  r.UploadEndpoint = svc.Origin() + "/api/files";
  r.UploadToken = "upload-token-123";
  return r;
}

TEST(CreateViaWorker, AsksForAnUploadWithTheReservationsDetails) {
  FakeService svc = NewUploadService();
  svc.Answer("POST", "/api/files", {Reply{.Status = 201, .Headers = {{"Location", "/files/abc"}}}});
  TusOptions options;
  options.HTTP = UploadHTTP(svc.Settings());
  // 4242 is the production id and 123456789 the file's length. The name has a character outside
  // ASCII, so the metadata must carry more than plain text.
  auto got = CreateViaWorker({}, TestReservation(svc), 4242, "A001 — take 2.mov", 123456789, kOrigin, options);
  ASSERT_TRUE(got.Ok()) << got.Err().Message();
  EXPECT_EQ(*got, "https://uploads.torvan.com/files/abc");

  const auto sent = svc.Requests();
  ASSERT_EQ(sent.size(), 1u);
  const Request& r = sent[0];
  EXPECT_EQ(r.Method, "POST");
  EXPECT_TRUE(r.Body.empty());
  EXPECT_EQ(r.Header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(r.Header("Upload-Length"), "123456789");
  const std::string name = "A001 — take 2.mov";
  // The expected value comes from tusMeta itself, so this checks which pairs are sent and in what
  // order, not how they are encoded. The type is video/mp4 although the name ends in .mov.
  EXPECT_EQ(r.Header("Upload-Metadata"),
            tusMeta({"name", name, "filename", name, "filetype", "video/mp4", "torvanSessionId", "5b0e-session",
                     "torvanProductionId", "4242", "torvanVersionId", "9001"}));
  // Checked without tusMeta: the first key stands in clear text, with a space before its value.
  EXPECT_EQ(r.Header("Upload-Metadata").substr(0, 5), "name ");
  EXPECT_EQ(r.Header("X-Torvan-Upload-Token"), "upload-token-123");
  EXPECT_EQ(r.Header("Origin"), kOrigin);
  EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST(CreateViaWorker, ReadsTheReply) {
  struct Case {
    std::string name;
    Reply reply;
    std::string want;  // the address, or the error's text
    bool ok;
  };
  const std::string big(10000, 'x');
  // A Location is resolved against the endpoint as in a browser: "/files/abc" replaces the whole
  // path, while "up/2" replaces just the last element of /api/files and gives /api/up/2. A full
  // address keeps its port, query and escapes unchanged, and a 200 is accepted as well as a 201.
  const std::vector<Case> cases = {
      {"path only", Reply{.Status = 201, .Headers = {{"Location", "/files/abc"}}},
       "https://uploads.torvan.com/files/abc", true},
      {"full address", Reply{.Status = 201, .Headers = {{"Location", "https://store.torvan.com:8443/u/1?sig=a%2Fb"}}},
       "https://store.torvan.com:8443/u/1?sig=a%2Fb", true},
      {"relative to the endpoint", Reply{.Status = 200, .Headers = {{"Location", "up/2"}}},
       "https://uploads.torvan.com/api/up/2", true},
      {"no Location", Reply{.Status = 201}, "the video service did not return a resumable upload address", false},
      {"plain HTTP Location", Reply{.Status = 201, .Headers = {{"Location", "http://uploads.torvan.com/files/abc"}}},
       "the video service gave an upload address that is not HTTPS", false},
      {"other scheme", Reply{.Status = 201, .Headers = {{"Location", "ftp://uploads.torvan.com/files/abc"}}},
       "the video service gave an upload address that is not HTTPS", false},
      // A refusal's text is the server's and may echo what was sent (the
      // upload token): only its status is kept.
      {"refused", Reply{.Status = 500, .Body = "  worker is down \n", .ContentType = "text/plain"},
       "upload session failed (HTTP 500)", false},
      {"long reply", Reply{.Status = 403, .Body = big, .ContentType = "text/plain"},
       "upload session failed (HTTP 403)", false},
      {"echoing the token", Reply{.Status = 401, .Body = R"({"error": "bad token upload-token-123"})"},
       "upload session failed (HTTP 401)", false},
      {"redirect", Reply{.Status = 307, .Headers = {{"Location", "https://uploads.torvan.com/files/abc"}}},
       "upload session failed (HTTP 307)", false},
  };
  for (const Case& c : cases) {
    FakeService svc = NewUploadService();
    svc.Answer("POST", "/api/files", {c.reply});
    TusOptions options;
    options.HTTP = UploadHTTP(svc.Settings());
    auto got = CreateViaWorker({}, TestReservation(svc), 1, "a.mov", 10, kOrigin, options);
    if (c.ok) {
      ASSERT_TRUE(got.Ok()) << c.name << ": " << got.Err().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.Ok()) << c.name;
      EXPECT_EQ(got.Err().Message(), c.want) << c.name;
    }
    // Creating is tried once: a refusal is not repeated and the 307 is not followed, even though
    // its Location would be a valid upload address.
    EXPECT_EQ(svc.RequestCount(), 1u) << c.name;
  }
}

TEST(Upload, NothingGoesToAnAddressThatIsNotHTTPS) {
  // A plain server that would answer anything: it must see nothing.
  FakeService plain(test::FakeServiceOptions{.Host = "uploads.torvan.com", .PlainHTTP = true});
  // The reply would satisfy both a creation and an offset request, so a client that did send
  // something would not fail for some other reason.
  plain.HandleAll([](const Request&) {
    return Reply{.Status = 201, .Headers = {{"Location", "/files/x"}, {"Upload-Offset", "0"}}};
  });
  test::TempDir dir;
  test::WriteFile(dir / "a.mp4", "data");
  TusOptions options;
  options.HTTP = UploadHTTP(plain.Settings());
  const std::string notHTTPS = "the video service gave an upload address that is not HTTPS";

  Reservation r = TestReservation(plain);
  // Checks the setup: the reservation really points at a plain HTTP address. rfind with position 0
  // looks at the start of the text alone.
  ASSERT_EQ(r.UploadEndpoint.rfind("http://", 0), 0u);
  auto created = CreateViaWorker({}, r, 1, "a.mov", 4, kOrigin, options);
  ASSERT_FALSE(created.Ok());
  EXPECT_EQ(created.Err().Message(), notHTTPS);

  auto offset = tusOffset({}, plain.Origin() + "/files/x", kOrigin, options);
  ASSERT_FALSE(offset.Ok());
  EXPECT_EQ(offset.Err().Message(), notHTTPS);

  Error err = TusUpload({}, plain.Origin() + "/files/x", dir / "a.mp4", kOrigin, {}, options);
  EXPECT_EQ(err.Message(), notHTTPS);
  EXPECT_EQ(plain.RequestCount(), 0u);

  // An address that does not parse is refused with the parser's reason.
  r.UploadEndpoint = "https://uploads.torvan.com:99999999/files";
  created = CreateViaWorker({}, r, 1, "a.mov", 4, kOrigin, options);
  ASSERT_FALSE(created.Ok());
  EXPECT_EQ(created.Err().Message().rfind("the upload address could not be read: ", 0), 0u)
      << created.Err().Message();
  r.UploadEndpoint = "";
  created = CreateViaWorker({}, r, 1, "a.mov", 4, kOrigin, options);
  ASSERT_FALSE(created.Ok());
  EXPECT_EQ(created.Err().Message().rfind("the upload address could not be read: ", 0), 0u)
      << created.Err().Message();
  EXPECT_EQ(plain.RequestCount(), 0u);
}

// ---- Cancelling ----------------------------------------------------------------

// The real wait, a hundred times longer, with a signal when it begins.
class SlowClock final : public Clock {
 public:
  // The promise can be set once, so this clock suits an upload that reaches a single pause; a
  // second call would throw.
  Error Sleep(std::stop_token cancel, milliseconds d) const override {
    entered.set_value();
    // The first pause of 1 s becomes 100 s, longer than the 30 s limits in the test, so an early
    // return can only come from the cancel.
    return SleepFor(std::move(cancel), d * 100);
  }
  mutable std::promise<void> entered;
};

TEST(TusUpload, CancellingDuringAPauseReturnsAtOnce) {
  Fixture f(120 * KiB);
  FakeUpload up(f.svc, 120 * KiB);
  up.AlwaysPatch(Status(500));
  auto clock = std::make_shared<SlowClock>();
  f.options.Pauses = clock;
  auto entered = clock->entered.get_future();

  std::stop_source stop;
  // The upload runs on its own thread, because this one has to cancel it in the middle.
  auto upload = std::async(std::launch::async,
                           [&] { return TusUpload(stop.get_token(), up.Address(), f.file, kOrigin, {}, f.options); });
  // Waits for the pause to begin; a stop sent sooner could hit the PATCH instead, which is the
  // next test's subject.
  ASSERT_EQ(entered.wait_for(seconds(30)), std::future_status::ready);
  const auto start = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(upload.wait_for(seconds(30)), std::future_status::ready) << "the 100 s pause was waited out";
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
  // The result is the cancellation, not the HTTP 500 that led to the pause.
  EXPECT_TRUE(Is(upload.get(), ErrCancelled()));
  EXPECT_EQ(f.Sent("PATCH").size(), 1u);
  EXPECT_EQ(f.Sent("HEAD").size(), 1u);  // no HEAD after the broken pause
}

TEST(TusUpload, CancellingDuringAChunkReturnsAtOnce) {
  Fixture f(120 * KiB);
  FakeUpload up(f.svc, 120 * KiB);
  up.NextPatch([](const Request&, std::string&) { return Reply{.Status = 204, .Stall = true}; });
  std::stop_source stop;
  auto upload = std::async(std::launch::async,
                           [&] { return TusUpload(stop.get_token(), up.Address(), f.file, kOrigin, {}, f.options); });
  // Makes sure that the PATCH is under way at the service before the stop is requested.
  ASSERT_TRUE(f.svc.WaitForStalled(1));
  stop.request_stop();
  ASSERT_EQ(upload.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_TRUE(Is(upload.get(), ErrCancelled()));
  // A chunk broken off by the cancel is not a failed attempt, so no pause may follow it.
  EXPECT_TRUE(f.clock->Pauses().empty());
  f.svc.Release();
}

}  // namespace
}  // namespace torvan
