// The worker loop: retries and their waits, the third failure, signed out,
// pause during a wait, one worker at most, items it cannot work on, and the
// import passes while nothing else is to do. Items start at stages that need
// no media tools, so these run in milliseconds; the clock only records.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "core/footage/discovery.h"
#include "pipeline/rig.h"

namespace torvan {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Rig;

Item At(int n, const Stage& stage, const std::string& dir = "/nowhere") {
  Item it;
  it.ID = test::HexID(n);
  it.ProductionID = 42;
  it.Path = dir + "/C000" + std::to_string(n) + ".MP4";
  it.RelPath = "C000" + std::to_string(n) + ".MP4";
  it.Stage = stage;
  it.Status = "Waiting";
  return it;
}

std::string Missing(const Item& it) {
  return "the camera file is not available — is the card still connected? (" + it.Path + ")";
}

TEST(Loop, ThreeFailuresWithGrowingWaitsThenTheNextItemAtOnce) {
  Rig rig;
  rig.Add(At(1, stage::kQueued));
  rig.Add(At(2, stage::kProbed));
  rig.Add(At(3, stage::kUploaded));
  // What the window would show at each wait: item, status, attempts.
  struct Seen {
    std::string id, status;
    int attempts;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  rig.clock->OnWait = [&](auto) {
    for (const Item& it : rig.q->Snapshot()) {
      if (it.Status.rfind("Retrying", 0) == 0) seen.push_back({it.ID, it.Status, it.Attempts});
    }
  };

  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());

  EXPECT_EQ(rig.clock->Waits(), (std::vector<std::chrono::milliseconds>{10s, 20s, 10s, 20s}));
  EXPECT_EQ(seen, (std::vector<Seen>{{test::HexID(1), "Retrying (1)…", 1},
                                     {test::HexID(1), "Retrying (2)…", 2},
                                     {test::HexID(2), "Retrying (1)…", 1},
                                     {test::HexID(2), "Retrying (2)…", 2}}));
  for (int i : {0, 1}) {
    const Item it = rig.At(i);
    EXPECT_EQ(it.Stage, stage::kFailed);
    EXPECT_EQ(it.Status, "Failed");
    EXPECT_EQ(it.Attempts, 3);
    EXPECT_EQ(it.Error, Missing(it));
  }
  EXPECT_EQ(rig.At(0).ResumeStage, stage::kQueued);
  EXPECT_EQ(rig.At(1).ResumeStage, stage::kProbed);
  EXPECT_EQ(rig.At(2).Stage, stage::kDone);
  EXPECT_EQ(rig.At(2).Status, "In Torvan");
  // Saved as it went.
  EXPECT_EQ(rig.Reload()->Snapshot(), rig.q->Snapshot());
}

TEST(Loop, AnItemThatFailedTwiceBeforeFailsForGoodWithTheWholeErrorText) {
  Rig rig;
  auto it = At(1, stage::kUploaded);
  it.Attempts = 2;  // from earlier runs, at other stages
  it.Error = "earlier";
  rig.Add(it);
  {
    test::FakeService gone;  // a port where nothing answers any more
    rig.client->HTTP.ConnectTo = {gone.ConnectTo("api.torvan.com")};
  }
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  const Item got = rig.At(0);
  EXPECT_EQ(got.Stage, stage::kFailed);
  EXPECT_EQ(got.ResumeStage, stage::kUploaded);
  EXPECT_EQ(got.Attempts, 3);
  EXPECT_EQ(got.Error.rfind("could not reach Torvan: ", 0), 0u) << got.Error;
  EXPECT_TRUE(rig.clock->Waits().empty());
}

TEST(Loop, SignedOutStopsWithoutAnAttemptAndTheNextSignInCarriesOn) {
  Rig rig;
  auto it = At(1, stage::kUploaded);
  it.Attempts = 1;
  it.Error = "earlier";
  rig.Add(it);
  rig.Script("source_meta", {Reply{.Status = 401, .Body = R"({"error": "Token expired."})"}, Reply{}});

  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  Item got = rig.At(0);
  EXPECT_EQ(got.Status, "Sign in to continue");
  EXPECT_EQ(got.Stage, stage::kUploaded);
  EXPECT_EQ(got.Attempts, 1);
  EXPECT_EQ(got.Error, "earlier");
  EXPECT_EQ(rig.client->Tokens(), nullptr);
  EXPECT_TRUE(rig.clock->Waits().empty());

  // Signed out: Start does nothing.
  rig.p->Start();
  EXPECT_FALSE(rig.p->Running());
  EXPECT_EQ(rig.Calls("source_meta").size(), 1u);

  rig.client->SetTokens(test::GuestTokens());
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  got = rig.At(0);
  EXPECT_EQ(got.Stage, stage::kDone);
  EXPECT_EQ(got.Status, "In Torvan");
  EXPECT_EQ(got.Attempts, 1);  // never reset by success
  EXPECT_EQ(got.Error, "");
  EXPECT_EQ(rig.Calls("source_meta").size(), 2u);
}

TEST(Loop, PauseDuringAWaitEndsTheWorkerAndKeepsTheRetryStatus) {
  Rig rig;
  rig.clock->Block = true;
  rig.Add(At(1, stage::kQueued));
  rig.p->Start();
  ASSERT_TRUE(rig.clock->WaitForWaits(1));
  EXPECT_TRUE(rig.p->Running());
  rig.p->Pause();
  ASSERT_TRUE(rig.WaitStopped());
  const Item got = rig.At(0);
  EXPECT_EQ(got.Status, "Retrying (1)…");
  EXPECT_EQ(got.Attempts, 1);
  EXPECT_EQ(got.Stage, stage::kQueued);
}

TEST(Loop, StartTwiceRunsOneWorkerAndAStartWhileWindingDownRunsItAgain) {
  // Before the rig: the worker's last notice may come after Running() has
  // turned false, and the rig's end waits for it.
  std::latch release(1);  // holds the worker inside its pause handling
  std::atomic<bool> heldOnce = false;
  Rig rig;
  rig.Add(At(1, stage::kUploaded));
  rig.p->OnChange = [&] {
    for (const Item& it : rig.q->Snapshot()) {
      if (it.Status == "Paused" && !heldOnce.exchange(true)) release.wait();
    }
  };

  // Start again while the worker is inside its request: the one worker
  // finishes the clip, and a second one (or one that replaced the first)
  // would have had to send the request again to do so.
  rig.Script("source_meta", {Reply{.Stall = true}, Reply{}});
  rig.p->Start();
  ASSERT_TRUE(rig.svc.WaitForStalled(1));
  rig.p->Start();
  rig.svc.Release();
  ASSERT_TRUE(rig.WaitStopped());
  EXPECT_EQ(rig.At(0).Stage, stage::kDone);
  EXPECT_EQ(rig.Calls("source_meta").size(), 1u) << "a second worker sent the same request";

  rig.Add(At(2, stage::kUploaded));
  rig.Script("source_meta", {Reply{.Stall = true}, Reply{}});
  rig.p->Start();
  ASSERT_TRUE(rig.svc.WaitForStalled(1));
  rig.p->Pause();
  // The worker is now held while it winds down: still running, so the Start
  // is kept for its end, and the clip paused meanwhile is taken up again.
  for (int i = 0; !heldOnce && i < 30000; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(heldOnce);
  EXPECT_TRUE(rig.p->Running());
  EXPECT_EQ(rig.At(1).Status, "Paused");
  rig.p->Start();
  release.count_down();
  ASSERT_TRUE(rig.WaitStopped());
  rig.svc.Release();

  EXPECT_FALSE(rig.p->Running());
  EXPECT_EQ(rig.At(1).Stage, stage::kDone);
  EXPECT_EQ(rig.At(1).Status, "In Torvan");
  EXPECT_EQ(rig.Calls("source_meta").size(), 3u);
}

// A Start before a pause is not kept: the pause ends the run.
TEST(Loop, APauseForgetsAStartBeforeIt) {
  Rig rig;
  rig.Add(At(1, stage::kUploaded));
  rig.Script("source_meta", {Reply{.Stall = true}, Reply{}});
  rig.p->Start();
  ASSERT_TRUE(rig.svc.WaitForStalled(1));
  rig.p->Start();  // while it runs: look for new clips
  rig.p->Pause();
  ASSERT_TRUE(rig.WaitStopped());
  rig.svc.Release();
  EXPECT_EQ(rig.At(0).Status, "Paused");
  EXPECT_EQ(rig.At(0).Stage, stage::kUploaded);
  EXPECT_EQ(rig.Calls("source_meta").size(), 1u);
}

// Signed out by the service, and a code entered just then: the Start it asks
// for while the run winds down takes the clips up again once it has ended. A
// Start asked before the sign-out has no token to run with: nothing more is
// sent.
TEST(Loop, ACodeEnteredAsASignOutWindsDownCarriesOn) {
  struct Case {
    const char* name;
    const char* startAt;  // the clip's status whose notice asks for a Start
    bool signInAgain;
    Stage stage;
    std::size_t calls;
  };
  const Case cases[] = {
      {"a code entered as the run winds down", "Sign in to continue", true, stage::kDone, 2},
      {"a Start before the sign-out", "Recording camera details", false, stage::kUploaded, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> once = false;
    Rig rig;
    rig.Add(At(1, stage::kUploaded));
    rig.Script("source_meta", {Reply{.Status = 401, .Body = R"({"error": "Token expired."})"}, Reply{}});
    Processor* p = rig.p.get();
    std::shared_ptr<Client> client = rig.client;
    std::shared_ptr<Queue> q = rig.q;
    rig.p->OnChange = [&once, p, client, q, c] {
      for (const Item& it : q->Snapshot()) {
        if (it.Status != c.startAt || once.exchange(true)) continue;
        // The worker is inside this notice: the run has not ended.
        if (!p->Running()) ADD_FAILURE() << "the run had ended before the clip's notice";
        if (c.signInAgain) client->SetTokens(test::GuestTokens());
        p->Start();
      }
    };
    rig.p->Start();
    ASSERT_TRUE(rig.WaitStopped());
    ASSERT_TRUE(once);
    const Item got = rig.At(0);
    EXPECT_EQ(got.Stage, c.stage);
    EXPECT_EQ(rig.Calls("source_meta").size(), c.calls);
    if (!c.signInAgain) {
      EXPECT_EQ(got.Status, "Sign in to continue");
      EXPECT_EQ(rig.client->Tokens(), nullptr);
    }
  }
}

TEST(Loop, AnItemAtAnUnknownStageIsSetAsideAndTheRestGoOn) {
  Rig rig;
  rig.Add(At(1, "mystery"));
  rig.Add(At(2, stage::kUploaded));
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped()) << "the loop spun on the unknown stage";

  Item odd = rig.At(0);
  EXPECT_EQ(odd.Stage, stage::kFailed);
  EXPECT_EQ(odd.Status, "Failed");
  EXPECT_EQ(odd.ResumeStage, stage::kQueued);
  EXPECT_EQ(odd.Error,
            "the clip’s stage “mystery” is not one this version knows — retry the clip to start it again from the "
            "beginning");
  EXPECT_EQ(rig.At(1).Stage, stage::kDone);
  EXPECT_EQ(rig.Calls("source_meta").size(), 1u);

  // A retry starts it from the beginning.
  Retry(*rig.q, odd.ID);
  EXPECT_EQ(rig.At(0).Stage, stage::kQueued);
}

TEST(Loop, NothingToDoRunsTheImportsOnceAndEnds) {
  std::vector<bool> runningAtChange;  // outlives the worker's last notice
  std::mutex mu;
  Rig rig;
  rig.Add(At(1, stage::kDone));
  rig.Add(At(2, stage::kFailed));
  rig.Add(At(3, stage::kDuplicate));
  TimelineImport imp;
  imp.ID = "old";
  imp.Status = "importing";  // not waiting: never sent again
  rig.q->Update([&] { rig.q->Imports = {imp}; });
  rig.p->OnChange = [&] {
    std::lock_guard lock(mu);
    runningAtChange.push_back(rig.p->Running());
  };
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  EXPECT_EQ(rig.svc.RequestCount(), 0u);
  EXPECT_TRUE(rig.clock->Waits().empty());
  // Start's own notice and the worker's once it has ended (in either order:
  // the worker may be done before Start has returned; its notice comes right
  // after Running() turns false).
  auto notices = [&] {
    std::lock_guard lock(mu);
    return runningAtChange;
  };
  for (int i = 0; notices().size() < 2 && i < 30000; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(notices().size(), 2u);
  EXPECT_FALSE(notices().back());
}

TEST(Loop, AWaitingImportIsTriedEveryTenSecondsAndNewWorkComesFirst) {
  Rig rig;
  rig.Add(At(1, stage::kDone));
  TimelineImport imp;
  imp.ID = "t";
  imp.ProductionID = 42;
  imp.Status = "waiting";
  imp.NextTry = *Timestamp::Parse("2999-01-01T00:00:00Z");
  imp.Clips = {{.Track = 1, .SourceID = test::HexID(2), .In = 0, .Out = 1, .SeqStart = 0, .Name = "c"}};
  rig.q->Update([&] { rig.q->Imports = {imp}; });
  rig.svc.Answer("POST", test::kImportPath, {Reply{.Body = R"({"url": "https://x/", "clips": 1, "cutaways": 0})"}});
  std::atomic<int> waits = 0;
  rig.clock->OnWait = [&](auto) {
    switch (++waits) {
      case 2:  // a clip of the import arrives while it waits
        rig.Add(At(2, stage::kUploaded));
        rig.q->Update([&] { rig.q->Imports[0].NextTry = Timestamp(); });
        break;
    }
  };
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());

  EXPECT_EQ(rig.clock->Waits(), (std::vector<std::chrono::milliseconds>{10s, 10s}));
  // The clip went first, then the import that waited for it.
  std::vector<std::string> order;
  for (const auto& r : rig.svc.Requests()) order.push_back(r.Path == test::kImportPath ? "import" : r.Param("action"));
  EXPECT_EQ(order, (std::vector<std::string>{"source_meta", "import"}));
  EXPECT_EQ(rig.At(1).Stage, stage::kDone);
  EXPECT_EQ(rig.q->Snapshot2Imports()[0].Status, "done");
}

TEST(Loop, SignedOutDuringAnImportEndsTheWorker) {
  Rig rig;
  rig.Add(At(1, stage::kDone));
  TimelineImport imp;
  imp.ID = "t";
  imp.ProductionID = 42;
  imp.Status = "waiting";
  imp.Clips = {{.Track = 1, .SourceID = test::HexID(1), .In = 0, .Out = 1, .SeqStart = 0, .Name = "c"}};
  rig.q->Update([&] { rig.q->Imports = {imp}; });
  rig.svc.Answer("POST", test::kImportPath, {Reply{.Status = 401, .Body = R"({"error": "Expired."})"}});
  // A worker that went on would wait for the next pass; the pause only ends
  // such a worker, so the test can't hang on it.
  rig.clock->OnWait = [&](auto) { rig.p->Pause(); };
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());

  EXPECT_EQ(rig.client->Tokens(), nullptr);
  EXPECT_TRUE(rig.clock->Waits().empty());
  EXPECT_EQ(rig.svc.RequestCount(), 1u);
  const TimelineImport got = rig.q->Snapshot2Imports()[0];
  EXPECT_EQ(got.Status, "waiting");
  EXPECT_EQ(got.Detail, "Waiting to continue");

  // The next sign-in carries on with the import.
  rig.svc.Answer("POST", test::kImportPath, {Reply{.Body = R"({"url": "https://x/", "clips": 1, "cutaways": 0})"}});
  rig.client->SetTokens(test::GuestTokens());
  rig.p->Start();
  ASSERT_TRUE(rig.WaitStopped());
  EXPECT_EQ(rig.q->Snapshot2Imports()[0].Status, "done");
  EXPECT_TRUE(rig.clock->Waits().empty());
}

TEST(Loop, PauseDuringTheImportWaitEndsTheWorker) {
  Rig rig;
  rig.clock->Block = true;
  TimelineImport imp;
  imp.ID = "t";
  imp.ProductionID = test::kProduction;
  imp.Status = "waiting";
  imp.NextTry = *Timestamp::Parse("2999-01-01T00:00:00Z");
  rig.q->Update([&] { rig.q->Imports = {imp}; });
  rig.p->Start();
  ASSERT_TRUE(rig.clock->WaitForWaits(1));
  rig.p->Pause();
  ASSERT_TRUE(rig.WaitStopped());
  EXPECT_EQ(rig.clock->Waits(), (std::vector<std::chrono::milliseconds>{10s}));
  EXPECT_EQ(rig.q->Snapshot2Imports()[0].Status, "waiting");
}

}  // namespace
}  // namespace torvan
