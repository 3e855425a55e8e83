// The automator against the stand-in service: every transition of a request,
// its detail text and its callbacks, and how cycles keep apart.
#include <gtest/gtest.h>

#include <deque>

#include <algorithm>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/roughcut/automator.h"
#include "core/roughcut/automator_access.h"
#include "core/roughcut/dedud_cut.h"
#include "core/store/queue.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

using nlohmann::json;
using test::FakeService;
using test::Reply;
using test::Request;

// Runs the automator's cycles against a local service and checks the queue, the calls made and the
// callbacks. World ties these together: its handlers answer on the service's threads from replies
// the test sets, and the callbacks record what they are given, both under one mutex. A test adds
// clips and requests, sets the replies, calls Tick and reads the results back. A table covers
// single cycles; later tests cover restarts, sign-out, retries, confirmation and overlapping
// cycles, and the last ones the request format.
constexpr int64_t kProd = 42;
const std::string kGuestPath = "/api/guest_dedud_cut.php";

// Builds a 40-character id that ends in one digit, so n must stay within 0 to 9.
std::string ClipID(int n) { return std::string(39, 'c') + static_cast<char>('0' + n); }

// The job is spliced in as raw JSON, so callers pass a complete object; the default becomes a JSON
// null, meaning the production has no job.
Reply State(bool canStart, const std::string& job = "null") {
  return {.Body = std::string(R"({"ok": true, "state": {"can_start": )") + (canStart ? "true" : "false") +
                  R"(, "languages": {"en": "English"}, "job": )" + job + "}}"};
}

// The look-up's version ids are 100 + n, unlike the 11 and 12 the clips reserve in the queue. A
// start call that carries 11 and 12 therefore took them from the queue and not from this reply.
// Starting from an object keeps an empty list as {} instead of null.
Reply Lookup(const std::vector<std::pair<int, std::string>>& found) {
  json f = json::object();
  for (const auto& [n, status] : found) f[ClipID(n)] = {{"version_id", 100 + n}, {"status", status}};
  return {.Body = json{{"found", f}}.dump()};
}

struct ClipShape {
  Stage stage;
  int64_t version = 0;  // 0: no reservation
};

// A stand-in service, a queue, a guest client and an automator whose
// callbacks are recorded.
struct World {
  World() {
    svc.Handle("GET", kGuestPath, [this](const Request& r) { return Answer(r); });
    svc.Handle("POST", kGuestPath, [this](const Request& r) { return Answer(r); });
    q = LoadQueue(dir.Path());
    client = NewClient(svc.Origin(), std::make_shared<const Tokens>(Tokens{.Access = "guest-token"}));
    client->HTTP = svc.Settings();
    client->Guest = true;
    bot = std::make_unique<Automator>(q, client);
    bot->SetProduction(kProd);  // the signed-in order's
    // The three callbacks and Answer lock mu, so a test must not hold it while it calls Tick or
    // Retry: the cycle would wait for a lock its own caller holds.
    bot->OnChange = [this] {
      std::lock_guard lock(mu);
      ++changes;
    };
    bot->OnConfirm = [this](const Automation& a, const Discovery& d) {
      std::lock_guard lock(mu);
      confirms.emplace_back(a, d);
    };
    bot->OnDone = [this](const Automation& a) {
      std::lock_guard lock(mu);
      done.push_back(a);
    };
  }

  // The service's handler reads the world's members: it stops answering
  // before they go.
  ~World() { svc.Stop(); }

  // A state call takes the first queued reply if there is one, then the reply for its production,
  // then the general one. Any action outside the three known ones gets a 404, so an unexpected
  // call shows up as an error as well as in the list of requests.
  Reply Answer(const Request& r) {
    std::lock_guard lock(mu);
    const std::string action = r.Param("action");
    if (action == "state") {
      if (!nextStates.empty()) {
        Reply next = std::move(nextStates.front());
        nextStates.pop_front();
        return next;
      }
      auto it = states.find(std::stoll(r.Param("prod_id")));
      return it != states.end() ? it->second : state;
    }
    if (action == "source_lookup") return lookup;
    if (action == "start") return start;
    return {.Status = 404, .Body = R"({"error": "unexpected call"})"};
  }

  // The ids start again at ClipID(0) on every call, so clips added for a second production share
  // ids with those of the first and are told apart by production alone.
  void AddItems(const std::vector<ClipShape>& shapes, int64_t prod = kProd) {
    q->Update([&] {
      int n = 0;
      for (const auto& s : shapes) {
        auto it = std::make_shared<Item>();
        it->ID = ClipID(n++);
        it->ProductionID = prod;
        it->Stage = s.stage;
        if (s.version) {
          it->Reservation.emplace();
          it->Reservation->VersionID = s.version;
        }
        q->Items.push_back(it);
      }
    });
  }

  // Puts a request straight into the queue without saving it or raising OnChange. A test's change
  // count thus starts at zero, and a queue loaded from the folder stays empty until the automator
  // saves. The detail "before" is a marker: finding it later shows that no cycle rewrote the text.
  Automation Add(const std::string& id, const std::string& status, int64_t jobID = 0, int64_t prod = kProd) {
    Automation a;
    a.ID = id;
    a.ProductionID = prod;
    a.Production = "Your film";
    a.Brief = Brief{"A story", "", 5, "en", {{"tone", "warm"}}, false};
    a.Status = status;
    a.Detail = "before";
    a.JobID = jobID;
    a.CreatedAt = Timestamp::Now();
    q->Update([&] { q->Autos.push_back(a); });
    return a;
  }

  // An unknown id fails the test but still returns an empty request, so the checks after it run
  // on.
  Automation Get(const std::string& id) {
    for (const auto& a : q->Automations()) {
      if (a.ID == id) return a;
    }
    ADD_FAILURE() << "no automation " << id;
    return {};
  }

  // Lists the actions in the order the service recorded them, which lets a test check the sequence
  // of calls and not just their number.
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    for (const auto& r : svc.Requests()) out.push_back(r.Param("action"));
    return out;
  }

  // A default stop token can never be triggered, so such a cycle runs to its own end.
  void Tick() { bot->Tick(std::stop_token{}); }
  // Changes what the service answers (its handlers run on other threads).
  template <class F>
  void Locked(F f) {
    // The mutex is not recursive: f may set members but must not call Changes, Confirms or Locked
    // again.
    std::lock_guard lock(mu);
    f();
  }

  int Changes() {
    std::lock_guard lock(mu);
    return changes;
  }
  size_t Confirms() {
    std::lock_guard lock(mu);
    return confirms.size();
  }

  FakeService svc;
  test::TempDir dir;
  std::shared_ptr<Queue> q;
  std::shared_ptr<Client> client;
  std::unique_ptr<Automator> bot;

  std::mutex mu;  // guards everything below
  Reply state = State(true);
  std::map<int64_t, Reply> states;  // per production, over `state`
  std::deque<Reply> nextStates;     // the next state calls' replies, over both
  Reply lookup = Lookup({});
  // Without a reply of its own, a test's start call fails with a 500, just as the default look-up
  // finds no clip; a test that needs a start to succeed must set this, and the look-up too if it
  // has finished clips.
  Reply start{.Status = 500};
  int changes = 0;
  std::vector<std::pair<Automation, Discovery>> confirms;
  std::vector<Automation> done;
};

// Inheriting from World lets the test bodies use its members and helpers directly, with a fresh
// service, folder and queue for each test.
class AutomatorTest : public ::testing::Test, public World {};

// This text has no leading space, so the expected details add one before it; kReport starts with
// its own and is joined directly to the job's message.
const std::string kPaid = "Your paid generation has not been used \xE2\x80\x94 change the brief and try again.";
const std::string kReport = " Open the Rar Ivev to send the report to support.";

// Each case gets its own World with the single request "a1", runs one cycle and compares the whole
// outcome, so no case can see the calls or changes of another.
TEST(AutomatorCycle, Transitions) {
  // Result links are expected on this fixed origin although the calls go to the local service, so
  // they are not built from the client's address.
  const std::string site = "https://api.torvan.com";
  struct Case {
    std::string name;
    std::string status;  // of the request before the cycle
    // Zero means no job is known yet. A "starting" request with job 9 follows that job, while one
    // with 0 first looks at the job the state reply carries and takes it up, even a finished one;
    // if there is none it goes back to waiting for clips and may start again in the same cycle.
    int64_t jobID;
    bool retryable;
    bool allFootage;
    std::vector<ClipShape> items;
    Reply state, lookup, start;
    // After the cycle:
    std::string wantStatus, wantDetail;
    int64_t wantJobID;
    // A refused start, or a start reply without a job, leaves a failure that can be retried, since
    // nothing was used up. A job that failed at the service, or a production with no generation
    // left, gives one that cannot. A 401 on the start is no failure: the request goes back to
    // waiting.
    bool wantRetryable;
    // An empty list means the request is closed to the cycle and not even its state is asked. An
    // unknown status such as "paused" still costs a state call, but its reply changes nothing.
    std::vector<std::string> wantActions;
    // Counts OnChange calls. A start makes two: one when "starting" is saved before the call, one
    // for its outcome. A request that begins as "starting" without a job adds another for leaving
    // that status, which makes three when it starts again.
    int wantChanges;
    // The null default stands for a start that names no clips. It is expected when all footage is
    // wanted, and also when no clip is done: failed and duplicate clips add no id, even where the
    // duplicate has version 5.
    json wantVersionIDs = nullptr;  // of the start call, when there is one
    // A link that is not a string or points to another host is expected as empty, while the
    // request still ends as "done" with the same detail.
    std::string wantProject{}, wantScript{}, wantTranscript{};
  };
  const std::string running = "running";
  const std::string waiting = "waiting_uploads";
  const std::vector<ClipShape> twoDone = {{stage::kDone, 11}, {stage::kDone, 12}};
  // Marks a reply the case should never fetch; the expected actions confirm that the call was not
  // made.
  const Reply none{.Status = 599};
  // Clips are weighed in two steps. With two done and one reserved, one is waiting, so the cycle
  // stops before any look-up. With two done and only the first "ready", 2 - 1 = 1 is still
  // processing; a clip missing from the reply, or a look-up that fails, counts the same way. A
  // failed look-up says 1 here because it is not a count of clips. Progress is cut to a whole
  // number, never rounded up: 42.9 shows as 42% and 99.99 as 99%, and a missing value shows as 0%.
  const std::vector<Case> cases = {
      {"clips still uploading", waiting, 0, false, false, {{stage::kDone, 11}, {stage::kDone, 12}, {stage::kReserved, 13}},
       State(true), none, none, waiting, "Waiting for 1 clip(s) to finish uploading", 0, false, {"state"}, 1},
      {"clips processed at the service", waiting, 0, false, false, twoDone, State(true), Lookup({{0, "ready"}}), none,
       waiting, "Torvan is processing 1 clip(s)", 0, false, {"state", "source_lookup"}, 1},
      {"a clip not ready yet", waiting, 0, false, false, twoDone, State(true),
       Lookup({{0, "ready"}, {1, "transcoding"}}), none, waiting, "Torvan is processing 1 clip(s)", 0, false,
       {"state", "source_lookup"}, 1},
      {"look-up failed", waiting, 0, false, false, twoDone, State(true), {.Status = 500}, none, waiting,
       "Torvan is processing 1 clip(s)", 0, false, {"state", "source_lookup"}, 1},
      {"look-up unreadable", waiting, 0, false, false, twoDone, State(true), {.Body = R"({"found": []})"}, none,
       waiting, "Torvan is processing 1 clip(s)", 0, false, {"state", "source_lookup"}, 1},
      {"start accepted", waiting, 0, true, false, {{stage::kDone, 11}, {stage::kDone, 12}, {stage::kFailed, 0}},
       State(true), Lookup({{0, "ready"}, {1, "ready"}}),
       {.Body = R"({"job": {"id": 9, "status": "queued", "status_label": "Queued"}})"}, running, "Queued", 9, false,
       {"state", "source_lookup", "start"}, 2, json{11, 12}},
      {"only failed and duplicate clips", waiting, 0, false, false, {{stage::kFailed, 0}, {stage::kDuplicate, 5}},
       State(true), none, {.Body = R"({"job": {"id": 9, "status_label": "Queued"}})"}, running, "Queued", 9, false,
       {"state", "start"}, 2, nullptr},
      {"all footage", waiting, 0, false, true, twoDone, State(true), Lookup({{0, "ready"}, {1, "ready"}}),
       {.Body = R"({"job": {"id": 9, "status_label": "Queued"}})"}, running, "Queued", 9, false,
       {"state", "source_lookup", "start"}, 2, nullptr},
      {"no paid generation", waiting, 0, false, false, twoDone, State(false), Lookup({{0, "ready"}, {1, "ready"}}),
       none, "failed", "This production has no rough cut generation available.", 0, false,
       {"state", "source_lookup"}, 1},
      {"start refused", waiting, 0, false, false, twoDone, State(true), Lookup({{0, "ready"}, {1, "ready"}}),
       {.Status = 422, .Body = R"({"ok": false, "error": "The brief is too short."})"}, "failed",
       "The brief is too short. " + kPaid, 0, true, {"state", "source_lookup", "start"}, 2, json{11, 12}},
      {"start reply without a job", waiting, 0, false, false, twoDone, State(true),
       Lookup({{0, "ready"}, {1, "ready"}}), {.Body = R"({"ok": true})"}, "failed",
       "Torvan sent an unexpected reply: the reply carries no job " + kPaid, 0, true,
       {"state", "source_lookup", "start"}, 2, json{11, 12}},
      {"start signed out", waiting, 0, false, false, twoDone, State(true), Lookup({{0, "ready"}, {1, "ready"}}),
       {.Status = 401}, waiting, "Sign in again to continue", 0, false, {"state", "source_lookup", "start"}, 2,
       json{11, 12}},
      {"state unreachable", waiting, 0, false, false, twoDone, {.Status = 503, .Body = R"({"error": "Down for maintenance."})"},
       none, none, waiting, "Can't reach Torvan right now: Down for maintenance.", 0, false, {"state"}, 1},
      {"state with an empty 503", running, 9, false, false, {}, {.Status = 503}, none, none, running,
       "Can't reach Torvan right now: Torvan had a problem (HTTP 503). Try again shortly.", 9, false, {"state"}, 1},
      {"state with bad choices", running, 9, false, false, {}, {.Body = R"({"state": {"languages": ["en"]}})"}, none,
       none, running, "Can't reach Torvan right now: Torvan sent an unexpected reply: expected an object of choices",
       9, false, {"state"}, 1},
      {"awaiting payment, now paid", "awaiting_payment", 0, false, false, twoDone, State(true), none, none, waiting,
       "Paid \xE2\x80\x94 waiting for the footage to finish uploading", 0, false, {"state"}, 1},
      {"awaiting payment, not yet", "awaiting_payment", 0, false, false, twoDone, State(false), none, none,
       "awaiting_payment", "before", 0, false, {"state"}, 0},
      {"complete with a project", running, 9, false, false, {},
       State(false, R"({"id": 9, "status": "complete", "result_project_id": 5,
                        "outputs": {"script_url": "https://api.torvan.com/s/1",
                                    "transcript_url": "https://elsewhere.example/t"}})"),
       none, none, "done", "Dedud cut, script and transcript ready", 9, false, {"state"}, 1, nullptr,
       site + "/productions/cut_room.php?id=42&project=5", site + "/s/1", ""},
      {"complete without a project", "confirm", 9, false, false, {},
       State(false, R"({"id": 9, "status": "complete",
                        "outputs": {"script_url": 7, "transcript_url": "https://api.torvan.com/t/1"}})"),
       none, none, "done", "Dedud cut, script and transcript ready", 9, false, {"state"}, 1, nullptr, "", "",
       site + "/t/1"},
      {"another job", running, 9, false, false, {}, State(false, R"({"id": 10, "status": "complete"})"), none, none,
       running, "before", 9, false, {"state"}, 0},
      {"no job", running, 9, false, false, {}, State(false), none, none, running, "before", 9, false, {"state"}, 0},
      {"starting without a job id takes up the production's job", "starting", 0, false, false, {},
       State(false, R"({"id": 9, "status": "transcribing", "status_label": "Listening", "progress": 3})"), none, none,
       running, "Listening \xC2\xB7 3%", 9, false, {"state"}, 2},
      {"starting without a job id takes up a finished job", "starting", 0, false, false, {},
       State(false, R"({"id": 9, "status": "complete"})"), none, none, "done", "Dedud cut, script and transcript ready",
       9, false, {"state"}, 2},
      {"starting without any job starts again", "starting", 0, true, false, twoDone, State(true),
       Lookup({{0, "ready"}, {1, "ready"}}), {.Body = R"({"job": {"id": 9, "status_label": "Queued"}})"}, running,
       "Queued", 9, false, {"state", "source_lookup", "start"}, 3, json{11, 12}},
      {"starting without any job waits for new clips", "starting", 0, false, false,
       {{stage::kDone, 11}, {stage::kProxied, 0}}, State(true), none, none, waiting,
       "Waiting for 1 clip(s) to finish uploading", 0, false, {"state"}, 2},
      {"progress shown whole", running, 9, false, false, {},
       State(false, R"({"id": 9, "status": "transcribing", "status_label": "Listening", "progress": 42.9})"), none,
       none, running, "Listening \xC2\xB7 42%", 9, false, {"state"}, 1},
      {"assembling", "starting", 9, false, false, {},
       State(false, R"({"id": 9, "status": "assembling", "status_label": "Assembling", "progress": 99.99})"), none,
       none, "building", "Assembling \xC2\xB7 99%", 9, false, {"state"}, 1},
      {"writing after confirmation", "confirm", 9, false, false, {},
       State(false, R"({"id": 9, "status": "writing", "status_label": "Writing the script"})"), none, none,
       "building", "Writing the script \xC2\xB7 0%", 9, false, {"state"}, 1},
      {"back to running", "building", 9, false, false, {},
       State(false, R"({"id": 9, "status": "queued", "status_label": "Queued", "progress": 3})"), none, none,
       running, "Queued \xC2\xB7 3%", 9, false, {"state"}, 1},
      {"job failed with a message", running, 9, false, false, {},
       State(false, R"({"id": 9, "status": "failed", "error": "Out of credits."})"), none, none, "failed",
       "Out of credits." + kReport, 9, false, {"state"}, 1},
      {"job failed without a message", running, 9, false, false, {},
       State(false, R"({"id": 9, "status": "failed", "error": ""})"), none, none, "failed",
       "The rough cut could not be finished." + kReport, 9, false, {"state"}, 1},
      {"done is closed", "done", 9, false, false, {}, State(true), none, none, "done", "before", 9, false, {}, 0},
      {"failed is closed", "failed", 0, false, false, {}, State(true), none, none, "failed", "before", 0, false, {}, 0},
      {"retryable failure waits for Retry", "failed", 0, true, false, {}, State(true), none, none, "failed", "before",
       0, true, {}, 0},
      {"cancelled is closed", "cancelled", 0, false, false, {}, State(true), none, none, "cancelled", "before", 0,
       false, {}, 0},
      {"unknown status", "paused", 0, false, false, twoDone, State(true), none, none, "paused", "before", 0, false,
       {"state"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    {
      std::lock_guard lock(w.mu);
      w.state = c.state;
      w.lookup = c.lookup;
      w.start = c.start;
    }
    w.AddItems(c.items);
    w.Add("a1", c.status, c.jobID);
    // Add has no parameters for these two fields, so they are set in the queue afterwards, and
    // before the cycle reads them.
    w.q->Update([&] {
      w.q->Autos[0].Retryable = c.retryable;
      w.q->Autos[0].Brief.AllFootage = c.allFootage;
    });
    w.Tick();

    Automation got = w.Get("a1");
    EXPECT_EQ(got.Status, c.wantStatus);
    EXPECT_EQ(got.Detail, c.wantDetail);
    EXPECT_EQ(got.JobID, c.wantJobID);
    EXPECT_EQ(got.Retryable, c.wantRetryable);
    EXPECT_EQ(got.ProjectURL, c.wantProject);
    EXPECT_EQ(got.ScriptURL, c.wantScript);
    EXPECT_EQ(got.TranscriptURL, c.wantTranscript);
    EXPECT_EQ(w.Actions(), c.wantActions);
    EXPECT_EQ(w.Changes(), c.wantChanges);
    // Every change was saved.
    EXPECT_EQ(LoadQueue(w.dir.Path())->Automations().size(), c.wantChanges > 0 ? 1u : 0u);
    // The reloaded request must equal the one in memory field by field, so the last change of the
    // cycle was saved too, not just an earlier one.
    if (c.wantChanges > 0) {
      EXPECT_EQ(LoadQueue(w.dir.Path())->Automations()[0], got);
    }
    // The time of payment is set on one transition alone, from awaiting payment to waiting for
    // uploads.
    if (c.status == "awaiting_payment" && c.wantStatus == waiting) {
      EXPECT_TRUE(got.PaidAt.has_value());
    } else {
      EXPECT_FALSE(got.PaidAt.has_value());
    }
    {
      std::lock_guard lock(w.mu);
      // OnDone is called once when the cycle reaches "done" and not for a request that was done
      // before. It is handed the finished request, links and detail included.
      EXPECT_EQ(w.done.size(), c.wantStatus == "done" && c.status != "done" ? 1u : 0u);
      if (!w.done.empty()) {
        EXPECT_EQ(w.done[0], got);
      }
    }
    for (const auto& r : w.svc.Requests()) {
      EXPECT_EQ(r.Path, kGuestPath);
      EXPECT_EQ(r.Param("prod_id"), "42");
      EXPECT_EQ(r.Header("Authorization"), "Bearer guest-token");
      if (r.Param("action") == "state") {
        EXPECT_EQ(r.Method, "GET");
      }
      if (r.Param("action") == "source_lookup") {
        // In every case that gets as far as a look-up, clips 0 and 1 are the done ones. The failed
        // third clip of "start accepted" must therefore be left out of the question.
        EXPECT_EQ(json::parse(r.Body), json({{"prod_id", 42}, {"source_ids", {ClipID(0), ClipID(1)}}}));
      }
      if (r.Param("action") == "start") {
        json body = json::parse(r.Body);
        EXPECT_EQ(body["version_ids"], c.wantVersionIDs);
        EXPECT_EQ(body["origin"], "clipmere");
        EXPECT_EQ(body["brief"], "A story");
        EXPECT_EQ(body["prod_id"], 42);
      }
    }
  }
}

TEST_F(AutomatorTest, AStartCutOffCarriesOnAfterARestart) {
  for (const bool jobAtService : {true, false}) {
    SCOPED_TRACE(jobAtService ? "the service has the job" : "the start never arrived");
    World w;
    w.AddItems({{stage::kDone, 11}});
    w.Add("a1", "waiting_uploads");
    w.Locked([&] {
      w.lookup = Lookup({{0, "ready"}});
      // Stall holds the reply back until Release, which keeps the cycle inside its start call
      // while the test ends it.
      w.start = {.Body = R"({"job": {"id": 9, "status_label": "Queued"}})", .Stall = true};
    });
    // The program ends while the start call is under way.
    {
      std::stop_source stop;
      // The thread is joined at the end of this block, before Release is called. The stop request
      // alone must therefore get Tick out of the stalled call, or the test would hang here.
      std::jthread cycle([&] { w.bot->Tick(stop.get_token()); });
      ASSERT_TRUE(w.svc.WaitForStalled(1));
      stop.request_stop();
    }
    w.svc.Release();
    // The status on disk shows that "starting" was saved before the call went out; this is what
    // lets the next run know that a start may have reached the service.
    ASSERT_EQ(LoadQueue(w.dir.Path())->Automations()[0].Status, "starting");

    // The next start of the program: a new queue and automator.
    w.Locked([&] {
      w.start.Stall = false;
      if (jobAtService) {
        w.state = State(false, R"({"id": 9, "status": "transcribing", "status_label": "Listening", "progress": 5})");
      }
    });
    // Loading from the folder means that only what was saved carries over, as the first queue and
    // automator are not used again.
    auto q = LoadQueue(w.dir.Path());
    Automator bot(q, w.client);
    bot.SetProduction(kProd);
    bot.Tick(std::stop_token{});
    bot.Tick(std::stop_token{});  // and it stays with that job

    const Automation got = q->Automations()[0];
    EXPECT_EQ(got.JobID, 9);
    EXPECT_EQ(got.Status, "running");
    EXPECT_EQ(got.Detail, jobAtService ? "Listening \xC2\xB7 5%" : "Queued");
    EXPECT_EQ(LoadQueue(w.dir.Path())->Automations()[0], got);
    const auto actions = w.Actions();
    // The count includes the start that was cut off. If the state reply shows job 9, the request
    // takes it up and no second start follows, so 1. If it shows no job, the request starts again
    // and gets job 9 from that reply, so 2.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "start"), jobAtService ? 1 : 2);
  }
}

TEST_F(AutomatorTest, AStartingRequestLeavesAnotherRequestsJobAlone) {
  AddItems({{stage::kDone, 11}});
  // The old request already holds job 9, the very job the state reply shows. Without it "a1" would
  // have no sign that the job belongs to another request; with it, "a1" starts its own and gets
  // job 10.
  Add("old", "failed", 9);
  Add("a1", "starting");
  Locked([&] {
    state = State(true, R"({"id": 9, "status": "failed", "error": "Out of credits."})");
    lookup = Lookup({{0, "ready"}});
    start = {.Body = R"({"job": {"id": 10, "status_label": "Queued"}})"};
  });
  Tick();
  EXPECT_EQ(Get("a1").Status, "running");
  EXPECT_EQ(Get("a1").JobID, 10);
  EXPECT_EQ(Get("old").Status, "failed");
  EXPECT_EQ(Get("old").JobID, 9);
}

// A 401 on the state call ends the cycle before "a2" is asked and drops the client's tokens.
// Neither request is changed, so both can go on after the next sign-in.
TEST_F(AutomatorTest, SignedOutStateEndsTheCycle) {
  Add("a1", "running", 9);
  Add("a2", "running", 9);
  Locked([&] {
    state = {.Status = 401};
  });
  Tick();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"state"}));
  EXPECT_EQ(Get("a1").Detail, "before");
  EXPECT_EQ(Get("a2").Detail, "before");
  EXPECT_EQ(Changes(), 0);
  EXPECT_EQ(client->Tokens(), nullptr);
  // Signed out: the next cycle makes no call at all.
  Tick();
  EXPECT_EQ(svc.RequestCount(), 1u);
}

TEST_F(AutomatorTest, StartSignedOutEndsTheCycle) {
  // A failed clip neither holds up a start nor needs a look-up, so the cycle goes from the state
  // call straight to the refused start. Only "a1" is given the hint to sign in; "a2" is not
  // reached.
  AddItems({{stage::kFailed}});
  Add("a1", "waiting_uploads");
  Add("a2", "running", 9);
  Locked([&] {
    start = {.Status = 401};
  });
  Tick();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"state", "start"}));
  EXPECT_EQ(Get("a1").Status, "waiting_uploads");
  EXPECT_EQ(Get("a1").Detail, "Sign in again to continue");
  EXPECT_EQ(Get("a2").Detail, "before");
}

TEST_F(AutomatorTest, AFailedStateCallMovesOnToTheNextRequest) {
  Add("a1", "running", 9);
  Add("a2", "running", 9);
  Locked([&] {
    // Replies are used up in order, so the error goes to "a1" and the job to "a2". Unlike a 401, a
    // 500 changes just the detail of its own request and the cycle goes on.
    nextStates.push_back({.Status = 500, .Body = R"({"error": "Database busy."})"});
    nextStates.push_back(State(false, R"({"id": 9, "status": "queued", "status_label": "Queued", "progress": 10})"));
  });
  Tick();
  EXPECT_EQ(Get("a1").Detail, "Can't reach Torvan right now: Database busy.");
  EXPECT_EQ(Get("a1").Status, "running");
  EXPECT_EQ(Get("a2").Detail, "Queued \xC2\xB7 10%");
}

// Signed in with another order's code: the earlier order's request is left
// as it is, not asked about with this order's token.
TEST_F(AutomatorTest, FollowsOnlyTheSignedInOrdersRequests) {
  Add("a1", "running", 9, 1);
  Add("a2", "running", 9, 2);
  Locked([&] {
    // Job id 9 is the same in both requests, so the production alone decides which one is
    // followed.
    states[2] = State(false, R"({"id": 9, "status": "queued", "status_label": "Queued", "progress": 10})");
  });
  bot->SetProduction(2);
  Tick();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"state"}));
  EXPECT_EQ(Get("a1").Detail, "before");
  EXPECT_EQ(Get("a2").Detail, "Queued \xC2\xB7 10%");
}

// Before the order is known (an offline start, whose first cycle comes
// before the order loads), no request is asked about with the token.
TEST_F(AutomatorTest, NothingIsAskedUntilTheOrdersProductionIsKnown) {
  Add("a1", "running", 9);
  Add("a2", "waiting_uploads", 0, 2);
  // World has already set a production; zero takes it back to unknown.
  bot->SetProduction(0);
  Tick();
  EXPECT_EQ(svc.RequestCount(), 0u);
  EXPECT_EQ(Get("a1").Detail, "before");
  EXPECT_EQ(Get("a2").Detail, "before");
  bot->SetProduction(kProd);
  Tick();
  // The one call is for "a1"; "a2" belongs to production 2 and stays untouched even once an order
  // is known.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"state"}));
  EXPECT_EQ(Get("a2").Detail, "before");
}

TEST_F(AutomatorTest, RefusedStartStaysActiveAndIsSkippedUntilRetried) {
  AddItems({{stage::kFailed}});
  Add("a1", "waiting_uploads");
  Locked([&] {
    start = {.Status = 400, .Body = R"({"error": "Too long."})"};
  });
  Tick();
  ASSERT_EQ(Get("a1").Status, "failed");
  // A failure that can be retried still counts as the production's active request, though the
  // cycles pass over it: the second Tick below adds no call.
  auto active = q->ActiveAutomation(kProd);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->ID, "a1");
  const size_t calls = svc.RequestCount();
  Tick();
  EXPECT_EQ(svc.RequestCount(), calls);

  Brief shorter{"Short", "", 2, "en", {}, false};
  Locked([&] {
    // Set back to zero so that the check below counts the retry alone.
    changes = 0;
  });
  // Retry puts the request back to waiting with the new brief and saves it, but sends nothing
  // itself; the start is left to the next cycle.
  bot->Retry("a1", shorter);
  Automation a = Get("a1");
  EXPECT_EQ(a.Status, "waiting_uploads");
  EXPECT_EQ(a.Detail, "Trying again");
  EXPECT_FALSE(a.Retryable);
  EXPECT_EQ(a.Brief, shorter);
  EXPECT_EQ(Changes(), 1);
  EXPECT_EQ(LoadQueue(dir.Path())->Automations().at(0), a);

  // The next cycle starts it again, with the new brief.
  Locked([&] {
    start = {.Body = R"({"job": {"id": 12, "status_label": "Queued"}})"};
  });
  Tick();
  EXPECT_EQ(Get("a1").Status, "running");
  EXPECT_EQ(Get("a1").JobID, 12);
  EXPECT_EQ(json::parse(svc.Requests().back().Body)["brief"], "Short");
}

TEST_F(AutomatorTest, RetryChangesOnlyARetryableFailure) {
  Add("a1", "failed");
  Add("a2", "running", 9);
  for (const std::string id : {"a1", "a2", "nobody"}) {
    // Get would fail the test for an id that is not in the queue, so "nobody" has no earlier state
    // to compare.
    Automation before = id == "nobody" ? Automation{} : Get(id);
    const int changesBefore = Changes();
    bot->Retry(id, std::nullopt);
    if (id != "nobody") {
      EXPECT_EQ(Get(id), before) << id;
    }
    EXPECT_EQ(Changes(), changesBefore + 1) << id;  // saved and announced all the same
  }
  // Add does not save, so finding both requests on disk shows that Retry wrote the queue even
  // though it changed neither.
  EXPECT_EQ(LoadQueue(dir.Path())->Automations().size(), 2u);
  EXPECT_EQ(svc.RequestCount(), 0u);
}

TEST_F(AutomatorTest, ConfirmationAskedOncePerJobUntilConfirmDone) {
  Add("a1", "running", 9);
  Locked([&] {
    state = State(false, R"({"id": 9, "status": "awaiting_confirmation", "status_label": "Check",
                            "discovery": {"title": "A day", "people": [{"name": "Ann"}]}})");
  });
  // The service reports the same job as awaiting confirmation in each of the three cycles, yet
  // OnConfirm is called in the first alone.
  for (int i = 0; i < 3; ++i) Tick();
  ASSERT_EQ(Confirms(), 1u);
  {
    std::lock_guard lock(mu);
    const auto& [shown, found] = confirms[0];
    EXPECT_EQ(shown.Status, "confirm");
    EXPECT_EQ(shown.Detail, "before");  // as at the start of the cycle
    EXPECT_EQ(shown.JobID, 9);
    EXPECT_EQ(found.Title, "A day");
    ASSERT_EQ(found.People.size(), 1u);
    EXPECT_EQ(found.People[0].Name, "Ann");
  }
  EXPECT_EQ(Get("a1").Status, "confirm");
  EXPECT_EQ(Get("a1").Detail, "Torvan needs you to confirm names and places");
  EXPECT_EQ(Changes(), 3);  // recorded in every cycle

  bot->ConfirmDone(10);  // another job: no effect
  Tick();
  EXPECT_EQ(Confirms(), 1u);
  // Confirming job 9 clears the mark that it was asked about. As the service still reports it as
  // waiting, the next cycle asks once more, and the one after that stays quiet.
  bot->ConfirmDone(9);
  Tick();
  EXPECT_EQ(Confirms(), 2u);
  Tick();
  EXPECT_EQ(Confirms(), 2u);
}

TEST_F(AutomatorTest, ConfirmationWaitsForTheDiscovery) {
  Add("a1", "running", 9);
  Locked([&] {
    // Without a discovery there is nothing to show: the status moves to "confirm" but the callback
    // is held back. That cycle must not use up the single question, which is asked when the
    // discovery arrives.
    state = State(false, R"({"id": 9, "status": "awaiting_confirmation"})");
  });
  Tick();
  EXPECT_EQ(Confirms(), 0u);
  EXPECT_EQ(Get("a1").Status, "confirm");
  Locked([&] {
    state = State(false, R"({"id": 9, "status": "awaiting_confirmation", "discovery": {"title": "T"}})");
  });
  Tick();
  EXPECT_EQ(Confirms(), 1u);
}

TEST_F(AutomatorTest, ACycleWhileAnotherRunsReturnsAtOnce) {
  Add("a1", "running", 9);
  Locked([&] {
    state = State(false, R"({"id": 9, "status": "queued", "status_label": "Queued"})");
    // The held reply keeps the first cycle inside its state call, so the second one surely
    // overlaps it.
    state.Stall = true;
  });
  std::jthread first([this] { Tick(); });
  ASSERT_TRUE(svc.WaitForStalled(1));
  // The async policy forces a thread of its own; a deferred task would not run during wait_for,
  // which would then never report it as ready.
  auto second = std::async(std::launch::async, [this] { Tick(); });
  const bool returned = second.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(returned);
  EXPECT_EQ(svc.RequestCount(), 1u);
  // The reply must be let go before the join, because the first cycle cannot end without it. The
  // second has been judged by then, so its result does not depend on the release.
  svc.Release();
  first.join();
  if (!returned) second.wait();
  EXPECT_EQ(svc.RequestCount(), 1u);
  EXPECT_EQ(Get("a1").Detail, "Queued \xC2\xB7 0%");
  // Once the first cycle is over, a new one runs.
  {
    std::lock_guard lock(mu);
    state.Stall = false;
  }
  Tick();
  EXPECT_EQ(svc.RequestCount(), 2u);
}

TEST_F(AutomatorTest, NoTokensNoCalls) {
  AddItems({{stage::kDone, 11}});
  Add("a1", "waiting_uploads");
  Add("a2", "running", 9);
  client->SetTokens(nullptr);
  Tick();
  EXPECT_EQ(svc.RequestCount(), 0u);
  EXPECT_EQ(Changes(), 0);
  EXPECT_EQ(Get("a1").Detail, "before");
  // An automator without a client must take a cycle as nothing to do, just like one whose client
  // has no tokens.
  Automator noClient(q, nullptr);
  noClient.Tick(std::stop_token{});
  EXPECT_EQ(svc.RequestCount(), 0u);
}

TEST_F(AutomatorTest, UploadsForCountsOnlyTheProductionsClips) {
  AddItems({{stage::kDone, 11}, {stage::kDone, 0}, {stage::kQueued}, {stage::kFailed, 14}}, kProd);
  AddItems({{stage::kQueued}}, 7);
  // Of the four clips the queued one is waiting. The done clip with version 11 gives the only
  // version: the other done clip has none, and the failed one is left out despite its 14. The
  // queued clip of production 7 would make it two waiting if productions were mixed. While a clip
  // waits, no look-up is made and Processing stays 0.
  auto up = AutomatorAccess{*bot}.uploadsFor(std::stop_token{}, kProd);
  EXPECT_EQ(up.Waiting, 1);
  EXPECT_EQ(up.Versions, (std::vector<int64_t>{11}));
  EXPECT_EQ(up.Processing, 0);
  EXPECT_EQ(svc.RequestCount(), 0u);

  // Nothing waiting: the service is asked about the done clips (the one
  // without a version id too), and a missing one counts as processing.
  q->Update([&] { q->Items[2]->Stage = stage::kDuplicate; });
  Locked([&] {
    // Clips 0 and 1 are both done but the reply names just the first, so one counts as processing.
    lookup = Lookup({{0, "ready"}});
  });
  up = AutomatorAccess{*bot}.uploadsFor(std::stop_token{}, kProd);
  EXPECT_EQ(up.Waiting, 0);
  EXPECT_EQ(up.Versions, (std::vector<int64_t>{11}));
  EXPECT_EQ(up.Processing, 1);
  ASSERT_EQ(svc.RequestCount(), 1u);
  EXPECT_EQ(svc.Requests()[0].Target, kGuestPath + "?action=source_lookup&prod_id=42");
}

TEST_F(AutomatorTest, SafeSiteURL) {
  struct Case {
    json value;
    bool kept;
  };
  // A link is kept when it is a string that begins with the site's https origin and the slash
  // after it. The slash matters: it rules out a longer host name that merely starts the same, and
  // a host placed after an "@". The bare origin fails for the same reason, and values that are not
  // strings give an empty result.
  for (const auto& c : std::vector<Case>{
           {"https://api.torvan.com/s/1.pdf", true},
           {"https://api.torvan.com/", true},
           {"https://api.torvan.com", false},
           {"https://api.torvan.com.evil.example/s", false},
           {"https://api.torvan.com@evil.example/s", false},
           {"http://api.torvan.com/s", false},
           {"https://www.torvan.com/s", false},
           {"//api.torvan.com/s", false},
           {"", false},
           {5, false},
           {nullptr, false},
           {json{{"url", "https://api.torvan.com/s"}}, false},
       }) {
    // The value is read as a string only where it should be kept, since get would throw on the
    // number, null and object cases.
    EXPECT_EQ(AutomatorAccess{*bot}.safeSiteURL(c.value), c.kept ? c.value.get<std::string>() : "") << c.value.dump();
  }
}

TEST(NewAutomationID, TwelveURLSafeCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewAutomationID();
    ASSERT_EQ(id.size(), 12u);
    for (char c : id) {
      // The cast is needed because isalnum is undefined for negative char values.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << id;
    }
    seen.insert(id);
  }
  // The set drops repeats, so 200 entries mean that 200 draws gave no id twice.
  EXPECT_EQ(seen.size(), 200u);
}

// The three calls' requests, in guest and account mode.
TEST(DedudCutCalls, RequestsAsSent) {
  FakeService svc;
  svc.HandleAll([](const Request& r) {
    if (r.Param("action") == "start") return Reply{.Body = R"({"job": {"id": 3}})"};
    if (r.Param("action") == "state") return State(true);
    return Reply{.Body = "{}"};
  });
  for (bool guest : {true, false}) {
    auto client = NewClient(svc.Origin(), std::make_shared<const Tokens>(Tokens{
                                              .Access = "t", .AccessExpires = std::chrono::system_clock::now() +
                                                                              std::chrono::hours(1)}));
    client->HTTP = svc.Settings();
    client->Guest = guest;
    const std::string path = guest ? kGuestPath : "/api/prod_dedud_cut.php";
    Brief b{"Story", "Speech", 7.5, "fr", {{"pace", "slow"}}, true};
    // The service is shared by both passes and its list of requests keeps growing, so the checks
    // below count from where this pass began.
    const size_t base = svc.RequestCount();

    auto st = DedudCutState(std::stop_token{}, *client, 5);
    ASSERT_TRUE(st.Ok()) << st.Err().Message();
    EXPECT_TRUE(st->CanStart);
    // No list and an empty list must both be sent as null; only a list with ids in it, here 7 and
    // 8, goes out as an array.
    for (const auto& versions : {std::optional<std::vector<int64_t>>(),
                                 std::optional<std::vector<int64_t>>(std::vector<int64_t>{}),
                                 std::optional<std::vector<int64_t>>(std::vector<int64_t>{7, 8})}) {
      auto job = DedudCutStart(std::stop_token{}, *client, 5, versions, b);
      ASSERT_TRUE(job.Ok()) << job.Err().Message();
      EXPECT_EQ(job->ID, 3);
    }
    Confirmation conf;
    conf.Title = "T";
    conf.Answers = {{"q1", "a"}};
    ASSERT_FALSE(DedudCutConfirm(std::stop_token{}, *client, 5, 3, conf));

    auto seen = svc.Requests();
    // One state call, three starts and one confirmation make five, with the confirmation last at
    // base + 4.
    ASSERT_EQ(seen.size(), base + 5);
    EXPECT_EQ(seen[base].Method, "GET");
    EXPECT_EQ(seen[base].Target, path + "?action=state&prod_id=5");
    EXPECT_TRUE(seen[base].Body.empty());
    EXPECT_FALSE(seen[base].HasHeader("Content-Type"));
    const json nullIDs = nullptr;
    const std::vector<json> wantIDs = {nullIDs, nullIDs, json{7, 8}};
    for (size_t i = 0; i < 3; ++i) {
      const auto& r = seen[base + 1 + i];
      EXPECT_EQ(r.Method, "POST");
      EXPECT_EQ(r.Target, path + "?action=start&prod_id=5");
      EXPECT_EQ(json::parse(r.Body), json({{"brief", "Story"},
                                           {"must_use", "Speech"},
                                           {"target_minutes", 7.5},
                                           {"language", "fr"},
                                           {"options", {{"pace", "slow"}}},
                                           {"origin", "clipmere"},
                                           {"version_ids", wantIDs[i]},
                                           {"prod_id", 5}}));
    }
    const auto& confirm = seen[base + 4];
    EXPECT_EQ(confirm.Target, path + "?action=confirm&prod_id=5");
    // Fields left unset in the confirmation are still sent, as empty lists and an empty text.
    // Parsing both sides makes the comparison independent of the order of the keys.
    EXPECT_EQ(json::parse(confirm.Body), json::parse(R"({"job_id": 3, "title": "T", "people": [], "locations": [],
                                                         "answers": {"q1": "a"}, "notes": "", "prod_id": 5})"));
  }
}

}  // namespace
}  // namespace torvan
