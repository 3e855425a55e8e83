// Timeline imports against the stand-in service: when an import is held up,
// failed or sent, what is sent, and what each answer leaves in the queue.
#include <gtest/gtest.h>

#include <thread>

#include "pipeline/rig.h"

namespace torvan {
namespace {

using nlohmann::json;
using test::Reply;
using test::Request;
using test::Rig;

// Drives the processor's import pass directly through ProcessorAccess, without the worker loop,
// against a scripted service. Each test puts imports into the rig's queue, runs one or more
// passes, then compares the requests the service recorded with the state left in the queue. A pass
// acts only on what the queue holds at that moment, so tests change clip stages or NextTry between
// passes to make an import eligible. Snapshots are copies and must be fetched again after each
// pass.
constexpr int64_t kProd = 42;

Item ClipItem(int n, const Stage& stage, int64_t production = kProd) {
  Item it;
  it.ID = test::HexID(n);
  it.ProductionID = production;
  it.Path = "/cards/A/CLIP" + std::to_string(n) + ".MP4";
  it.RelPath = "CLIP" + std::to_string(n) + ".MP4";
  it.Stage = stage;
  return it;
}

// Clip numbers go through the same HexID as ClipItem, so clip n here refers to the queue item made
// with n. Attempts and NextTry keep their defaults, which makes the import due at once.
TimelineImport Import(const std::string& id, std::vector<int> clips, int64_t production = kProd) {
  TimelineImport imp;
  imp.ID = id;
  imp.ProductionID = production;
  imp.Production = "Your film";
  imp.Name = "Timeline " + id;
  imp.App = "resolve";
  imp.Status = "waiting";
  imp.Detail = "Waiting";
  for (int n : clips) {
    imp.Clips.push_back({.Track = 1, .SourceID = test::HexID(n), .In = 1.5, .Out = 4.25, .SeqStart = 10, .Name = "c"});
  }
  return imp;
}

// Returns a copy. A missing id records a test failure and yields an empty import, so the caller's
// remaining checks still run.
TimelineImport Find(const Queue& q, const std::string& id) {
  for (const auto& imp : q.Snapshot2Imports()) {
    if (imp.ID == id) return imp;
  }
  ADD_FAILURE() << "no import " << id;
  return {};
}

// Keeps the order in which the service lists its requests, which lets tests match calls by index
// to queue order.
std::vector<Request> ImportCalls(const Rig& rig) {
  std::vector<Request> out;
  for (const auto& r : rig.svc.Requests()) {
    if (r.Path == test::kImportPath) out.push_back(r);
  }
  return out;
}

TEST(TimelineImports, HeldUpFailedOrSentByTheStateOfTheirClips) {
  Rig rig;
  rig.Add(ClipItem(1, stage::kDone));
  rig.Add(ClipItem(2, stage::kUploaded));
  rig.Add(ClipItem(3, stage::kFailed));
  // The same source identities in another production: neither hold up nor fail.
  rig.Add(ClipItem(4, stage::kUploaded, 7));
  rig.Add(ClipItem(5, stage::kFailed, 7));
  auto withWarning = Import("all-done", {1, 9});  // clip 9 is in no queue item
  withWarning.Warnings = {"earlier warning"};
  // "held" has one finished clip and one only uploaded, so it waits. "broken" adds a failed clip
  // to that same pair: the failure decides, even though clip 2 is still unfinished.
  rig.q->Update([&] {
    rig.q->Imports = {withWarning, Import("held", {1, 2}), Import("broken", {1, 2, 3}), Import("elsewhere", {4, 5}),
                      Import("other-prod", {2}, 7)};
    rig.q->Imports.back().Status = "importing";  // left from a stopped run: never taken up again
  });
  // The reply claims 3 clips although "all-done" lists 2, so the detail text checked below can
  // only take its count from the reply. The URL echoes the request's prod_id.
  rig.svc.Handle("POST", test::kImportPath, [](const Request& r) {
    return Reply{.Body = json{{"project_id", 5},
                              {"url", "https://torvan.example/productions/cut_room.php?t=" + r.Param("prod_id")},
                              {"clips", 3},
                              {"cutaways", 1},
                              {"warnings", {"w1", "w2"}}}
                         .dump()};
  });

  ProcessorAccess{*rig.p}.runImports({});

  auto calls = ImportCalls(rig);
  ASSERT_EQ(calls.size(), 2u);  // "all-done" and "elsewhere", in queue order
  for (const auto& c : calls) {
    EXPECT_EQ(c.Method, "POST");
    EXPECT_EQ(c.Path, test::kImportPath);
    EXPECT_EQ(c.Param("action"), "import_timeline");
    EXPECT_EQ(c.Param("prod_id"), "42");
    EXPECT_EQ(c.Header("Authorization"), "Bearer guest-token");
  }
  const json sent = json::parse(calls[0].Body);
  const json want = {
      {"prod_id", 42},
      {"name", "Timeline all-done"},
      {"source_app", "resolve"},
      {"clips",
       {{{"track", 1}, {"source_id", test::HexID(1)}, {"in", 1.5}, {"out", 4.25}, {"seq_start", 10.0}, {"name", "c"}},
        {{"track", 1}, {"source_id", test::HexID(9)}, {"in", 1.5}, {"out", 4.25}, {"seq_start", 10.0}, {"name", "c"}}}},
  };
  // Compares the whole body, so an added or missing field fails too. Clip 9 is sent although the
  // queue has no item for it.
  EXPECT_EQ(sent, want);
  EXPECT_EQ(json::parse(calls[1].Body)["name"], "Timeline elsewhere");

  auto done = Find(*rig.q, "all-done");
  EXPECT_EQ(done.Status, "done");
  EXPECT_EQ(done.Detail, "In the Rar Ivev: 3 clips, 1 cutaways");
  EXPECT_EQ(done.ProjectURL, "https://torvan.example/productions/cut_room.php?t=42");
  EXPECT_EQ(done.Warnings, (std::vector<std::string>{"earlier warning", "w1", "w2"}));

  auto held = Find(*rig.q, "held");
  EXPECT_EQ(held.Status, "waiting");
  EXPECT_EQ(held.Detail, "Waiting");

  auto broken = Find(*rig.q, "broken");
  EXPECT_EQ(broken.Status, "failed");
  // The clip is named by its RelPath, not its full path.
  EXPECT_EQ(broken.Detail, "A clip failed to upload (CLIP3.MP4). Retry it, then import the timeline again.");

  EXPECT_EQ(Find(*rig.q, "elsewhere").Status, "done");
  EXPECT_EQ(Find(*rig.q, "other-prod").Status, "importing");

  // Every change was saved.
  auto reloaded = rig.Reload();
  EXPECT_EQ(reloaded->Snapshot2Imports(), rig.q->Snapshot2Imports());

  // Once its clip is done the held import goes at the next pass, and only it.
  rig.q->Update([&] { rig.q->Items[1]->Stage = stage::kDone; });
  EXPECT_TRUE(ProcessorAccess{*rig.p}.importsWaiting());
  ProcessorAccess{*rig.p}.runImports({});
  calls = ImportCalls(rig);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(json::parse(calls[2].Body)["name"], "Timeline held");
  EXPECT_EQ(Find(*rig.q, "held").Status, "done");
  // Imports that are done, failed or left at "importing" do not count as waiting; "other-prod" is
  // still in that last state here.
  EXPECT_FALSE(ProcessorAccess{*rig.p}.importsWaiting());
}

TEST(TimelineImports, NotReadyWaitsThirtySecondsAndTheTwoHundredFortyFirstFails) {
  Rig rig;
  rig.q->Update([&] { rig.q->Imports = {Import("t", {1})}; });
  // This single scripted reply answers all four sends of the test.
  rig.svc.Answer("POST", test::kImportPath,
                 {Reply{.Status = 409, .Body = R"({"error": "Clips are still processing.", "code": "not_ready"})"}});

  // NextTry is set somewhere inside the pass, so the times on either side give its bounds: between
  // before + 30 and after + 30 seconds.
  auto pass = [&] {
    const auto before = Timestamp::Now();
    ProcessorAccess{*rig.p}.runImports({});
    const auto after = Timestamp::Now();
    return std::pair{before, after};
  };

  pass();
  auto imp = Find(*rig.q, "t");
  EXPECT_EQ(imp.Status, "waiting");
  EXPECT_EQ(imp.Detail, "Waiting for Torvan to finish processing the clips");
  EXPECT_EQ(imp.Attempts, 1);

  // Not due yet: the next pass leaves it alone.
  pass();
  EXPECT_EQ(ImportCalls(rig).size(), 1u);
  // Whole-record equality also shows that a skipped pass does not count as an attempt.
  EXPECT_EQ(Find(*rig.q, "t"), imp);

  // As if the 30 s had gone by.
  rig.q->Update([&] { rig.q->Imports[0].NextTry = Timestamp(); });
  auto [b2, a2] = pass();
  imp = Find(*rig.q, "t");
  EXPECT_EQ(ImportCalls(rig).size(), 2u);
  EXPECT_EQ(imp.Attempts, 2);
  EXPECT_EQ(imp.Status, "waiting");
  EXPECT_GE(imp.NextTry.UnixSeconds, b2.UnixSeconds + 30);
  EXPECT_LE(imp.NextTry.UnixSeconds, a2.UnixSeconds + 30);
  EXPECT_EQ(rig.Reload()->Snapshot2Imports()[0].Attempts, 2);

  // The 240th answer still waits; the 241st fails.
  rig.q->Update([&] {
    // Starts just below the limit instead of running 239 passes: the next answer makes it 240, the
    // one after 241.
    rig.q->Imports[0].Attempts = 239;
    rig.q->Imports[0].NextTry = Timestamp();
  });
  pass();
  EXPECT_EQ(Find(*rig.q, "t").Status, "waiting");
  EXPECT_EQ(Find(*rig.q, "t").Attempts, 240);
  // The 240th answer moved NextTry ahead again; without this reset the next pass would skip the
  // import and send nothing.
  rig.q->Update([&] { rig.q->Imports[0].NextTry = Timestamp(); });
  pass();
  imp = Find(*rig.q, "t");
  EXPECT_EQ(imp.Attempts, 241);
  EXPECT_EQ(imp.Status, "failed");
  EXPECT_EQ(imp.Detail, "Torvan took too long to process the clips. Import the timeline again later.");
  EXPECT_FALSE(ProcessorAccess{*rig.p}.importsWaiting());
}

TEST(TimelineImports, SignedOutOrPausedDuringTheSendWaitsToContinueAndEndsThePass) {
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "paused" : "signed out");
    Rig rig;
    auto first = Import("first", {1});
    // Non-default values, with a NextTry long past so the import is still due, make it visible if
    // an interrupted send counts an attempt or reschedules.
    first.Attempts = 3;
    first.NextTry = *Timestamp::Parse("2001-02-03T04:05:06Z");
    rig.q->Update([&] { rig.q->Imports = {first, Import("second", {1})}; });
    std::stop_source stop;
    if (pause) {
      rig.svc.Answer("POST", test::kImportPath, {Reply{.Stall = true}});
    } else {
      rig.svc.Answer("POST", test::kImportPath, {Reply{.Status = 401, .Body = R"({"error": "Expired."})"}});
    }
    // Declared after the rig and the stop source, so it is joined before either is destroyed.
    std::jthread pauser;
    if (pause) {
      pauser = std::jthread([&] {
        // Waits until the request has reached the service, so the stop lands during the send and
        // not before it.
        if (rig.svc.WaitForStalled(1)) stop.request_stop();
      });
    }
    const bool signedOut = ProcessorAccess{*rig.p}.runImports(stop.get_token());
    // Assigning an empty jthread joins the running one.
    pauser = {};
    // The result is true only for a sign-out; a pause also ends the pass but returns false and
    // keeps the tokens.
    EXPECT_EQ(signedOut, !pause);
    rig.svc.Release();

    auto got = Find(*rig.q, "first");
    EXPECT_EQ(got.Status, "waiting");
    EXPECT_EQ(got.Detail, "Waiting to continue");
    EXPECT_EQ(got.Attempts, 3);
    EXPECT_EQ(got.NextTry, first.NextTry);
    // The pass ended: the second import was not touched.
    EXPECT_EQ(ImportCalls(rig).size(), 1u);
    EXPECT_EQ(Find(*rig.q, "second"), Import("second", {1}));
    EXPECT_EQ(rig.client->Tokens() == nullptr, !pause);
  }
}

TEST(TimelineImports, OtherFailuresFailTheImportWithTheErrorText) {
  struct Case {
    std::string name;
    Reply reply;
    std::string detailPrefix;
  } cases[] = {
      {"service error", {.Status = 500}, "Torvan had a problem (HTTP 500). Try again shortly."},
      {"refused", {.Status = 422, .Body = R"({"error": "The timeline has no clips."})"}, "The timeline has no clips."},
      {"unreadable reply", {.Body = R"({"url": 5, "clips": 1})"}, "Torvan sent an unexpected reply: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.q->Update([&] { rig.q->Imports = {Import("a", {1}), Import("b", {1})}; });
    rig.svc.Answer("POST", test::kImportPath, {c.reply});
    ProcessorAccess{*rig.p}.runImports({});
    for (const char* id : {"a", "b"}) {
      auto imp = Find(*rig.q, id);
      EXPECT_EQ(imp.Status, "failed");
      // rfind with position 0 matches only at the start, making this a prefix test.
      EXPECT_EQ(imp.Detail.rfind(c.detailPrefix, 0), 0u) << imp.Detail;
    }
    EXPECT_EQ(ImportCalls(rig).size(), 2u);  // a failure does not end the pass
  }
}

}  // namespace
}  // namespace torvan
