// The whole journey against the demo with the program's own parts: clips made
// with FFmpeg go through the processor (proxy, analysis, reservation, tus
// upload, camera details), the automator starts and follows the rough cut on
// a clock moved by hand, the names are confirmed, and the package is
// downloaded and unpacked. Its timelines must parse as XML and point at the
// clips on disk, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "core/base/paths.h"
#include "core/footage/discovery.h"
#include "core/pipeline/processor.h"
#include "core/roughcut/automator.h"
#include "core/roughcut/dedud_cut.h"
#include "core/roughcut/result_download.h"
#include "core/roughcut/result_package.h"
#include "demo/rig.h"
#include "demo/timeline_files.h"
#include "demo/timeline_numbers.h"
#include "support/clips.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kProd = 4242;

// The processor and the automator share one queue and one client: the first brings the clips to
// done, the second takes the job on from there to a rough cut. The unpacked package is then
// compared with the clips made at the start. Each stage needs the state left by the one before, so
// a failed step there ends the test with an ASSERT.
TEST(DemoJourney, FromClipsToASavedRoughCut) {
  test::DemoRig rig;
  auto client = rig.SignedIn();
  test::TempDir dir;

  // A card of three clips: a shot change at 1.2 s, a loud moment at 2.5 s.
  const fs::path card = dir.Path() / "card";
  fs::create_directories(card / "DCIM");
  fs::create_directories(dir.Path() / "data");
  std::vector<std::string> paths;
  for (int i = 1; i <= 3; ++i) {
    test::ClipSpec spec;
    // Shots and sound both add up to 4 s (1.2 + 2.8, and 2.5 + 1.0 + 0.5). The frame counts
    // further down rest on this length.
    spec.Shots = {1.2, 2.8};
    spec.Sound = {{2.5, -40}, {1.0, -6}, {0.5, -40}};
    // The seconds digit is the same as the digit in the file name, so the start of each clip can
    // be worked out from its name when the timelines are checked.
    spec.Timecode = "10:00:0" + std::to_string(i) + ":00";
    const fs::path file = card / "DCIM" / ("C000" + std::to_string(i) + ".MP4");
    test::MakeClip(file, spec);
    paths.push_back(PathText(file));
  }

  auto q = LoadQueue(dir.Path() / "data");
  auto found = Discover(PathText(card));
  ASSERT_TRUE(found) << found.Err().Message();
  ASSERT_TRUE(Add(*q, *found, "A7S", kProd, "Your film").Errors.empty());

  Processor p(q, client, {test::FFmpegPath().string(), test::FFprobePath().string()}, PathText(dir.Path() / "data"));
  p.Upload.ChunkSize = 32 * 1024;  // several PATCHes per proxy
  p.SetProduction(kProd);
  p.Start();
  // Polls for at most 3000 waits of 20 ms, about a minute of real time, so a stuck processor fails
  // the next check instead of hanging the test.
  for (int i = 0; i < 3000 && p.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(p.Running());
  for (const Item& it : q->Snapshot()) {
    EXPECT_EQ(it.Stage, stage::kDone) << it.Path << ": " << it.Error;
  }

  Automator a(q, client);
  a.SetProduction(kProd);
  std::optional<Discovery> asked;
  // Only copies the findings. The loop below answers them after Tick has returned, in the place of
  // a user who checks the names.
  a.OnConfirm = [&](const Automation&, const Discovery& d) { asked = d; };
  int done = 0;
  a.OnDone = [&](const Automation&) { ++done; };
  Automation request;
  request.ID = NewAutomationID();
  request.ProductionID = kProd;
  request.Production = "Your film";
  request.Brief.Story = "Three friends try the hammer throw for the first time.";
  request.Brief.TargetMinutes = 1;
  request.Brief.Language = "en";
  request.Brief.Options = {{"film_type", "observational"}, {"title", ""}, {"known_people", "Nora Vell, hammer thrower"}};
  request.Brief.AllFootage = true;
  request.Status = autostatus::kWaitingUploads;
  request.Detail = "Waiting for your clips to finish uploading";
  request.CreatedAt = Timestamp::Now();
  ASSERT_FALSE(q->AddAutomation(request));

  // Cycles four seconds apart, as far as the finished rough cut.
  std::vector<std::string> statuses;
  std::vector<std::string> details;
  // Ends with the first finished rough cut, or after 100 cycles, which is 400 s on the rig's
  // clock. A job that never finishes then fails the check of done.
  for (int cycle = 0; cycle < 100 && done == 0; ++cycle) {
    a.Tick(std::stop_token{});
    const Automation now = q->Automations().at(0);
    // Only changes of status are kept, so the list can be compared as a sequence however many
    // cycles each status lasts. The details are kept for every cycle and searched later.
    if (statuses.empty() || statuses.back() != now.Status) statuses.push_back(now.Status);
    details.push_back(now.Detail);
    // The answer goes to the service first, and the automator is told only once that has
    // succeeded. The reset keeps later cycles from confirming again unless OnConfirm is called
    // anew.
    if (asked) {
      Confirmation c;
      c.Title = "First throws";
      c.Notes = "Keep the laughter.";
      ASSERT_FALSE(DedudCutConfirm(std::stop_token{}, *client, kProd, now.JobID, c));
      a.ConfirmDone(now.JobID);
      asked.reset();
    }
    rig.clock->Advance(std::chrono::seconds(4));
  }
  ASSERT_EQ(done, 1);
  EXPECT_EQ(statuses, (std::vector<std::string>{"waiting_uploads", "running", "confirm", "building", "done"}));
  EXPECT_EQ(details.front(), "Torvan is processing 3 clip(s)");
  // Calling rfind with position 0 tests for a prefix: the detail must begin with the label
  // followed by the separating dot, not just contain the words.
  for (const char* label : {"Watching your footage", "Listening to what’s said", "Finding the people and places",
                            "Cutting your film", "Writing the AV script"}) {
    EXPECT_TRUE(std::any_of(details.begin(), details.end(),
                            [&](const std::string& d) { return d.rfind(std::string(label) + " · ", 0) == 0; }))
        << label;
  }

  auto order = GuestState(std::stop_token{}, *client);
  ASSERT_TRUE(order) << order.Err().Message();
  EXPECT_EQ(order->Status, "complete");
  EXPECT_TRUE(order->ResultReady);

  const fs::path zip = dir.Path() / "data" / "result-DEMO-4242.zip";
  ASSERT_FALSE(DownloadResult(std::stop_token{}, *client, zip));
  const Extraction got = ExtractResult(zip, dir.Path() / "saved");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  std::vector<std::string> names;
  for (const auto& f : got.Files) names.push_back(PathText(fs::relative(f, dir.Path() / "saved")));
  // The order counts as well as the names, because the checks below pick files by index: 0 and 1
  // are the fcpxml timelines, 2 the Premiere one, 3 the script and 4 the transcript.
  EXPECT_EQ(names, (std::vector<std::string>{"Timelines/First throws - Final Cut Pro.fcpxml",
                                             "Timelines/First throws - DaVinci Resolve.fcpxml",
                                             "Timelines/First throws - Premiere Pro.xml",
                                             "First throws - AV script.csv", "First throws - Transcript.txt"}));
  // A mismatch in the names above does not end the test, so the loop is also bounded by the number
  // of files really unpacked.
  for (std::size_t i = 0; i < 3 && i < got.Files.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const test::TimelineFiles xml = test::FilesIn(test::ReadFile(got.Files[i]));
    EXPECT_EQ(xml.Error, "");
    EXPECT_EQ(test::Distinct(xml.Files), paths);
    for (const auto& f : xml.Files) EXPECT_TRUE(fs::exists(U8Path(f))) << f;
  }
  if (got.Files.size() == 5) {
    // Frame-exact: every shot on whole frames within its clip's 100 pictures
    // (4 s at 25 fps), placed alike in all three timelines and the script,
    // the three clips whole and one after the other.
    const test::Xm xm = test::ReadXm(test::ReadFile(got.Files[2]));
    const auto rows = test::ReadScript(test::ReadFile(got.Files[3]));
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(names[i]);
      const test::Fcp fcp = test::ReadFcp(test::ReadFile(got.Files[i]));
      test::ExpectFrameExact(fcp, xm, rows);
      EXPECT_EQ(fcp.Frame, (test::Fraction{1, 25}));
      // Three clips of 100 frames make 300, or 12 s. That is under the one-minute target, so no
      // shot is shortened.
      EXPECT_EQ(test::FramesOf(fcp.Duration, fcp.Frame), 300);
      ASSERT_EQ(fcp.Assets.size(), 3u);
      for (const auto& [id, a] : fcp.Assets) {
        SCOPED_TRACE(a.Name);
        EXPECT_EQ(test::FramesOf(a.Duration, a.Frame), 100);
        // The name from its fifth character on starts with the clip's digit, and stoi stops at the
        // dot. For C0002.MP4 this gives 2, so the start is (36000 + 2) * 25 = 900050 frames, which
        // is 10:00:02:00.
        EXPECT_EQ(test::FramesOf(a.Start, a.Frame), (10 * 3600 + std::stoi(a.Name.substr(4))) * 25);
        EXPECT_EQ(a.AudioRate, "48000");
      }
    }
    // Marks at 1.2 and 2.5 s give the shots 0 to 1.2, 1.2 to 2.5 and 2.5 to 4 in each clip. With
    // the heading that makes ten lines, and the last one must end in a newline too for the count
    // to hold.
    const std::string script = test::ReadFile(got.Files[3]);
    // A heading and one row per shot: each clip splits at its shot change and
    // at its loud moment.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 1 + 3 * 3) << script;
    EXPECT_NE(script.find("\"C0002.MP4\",\"A7S\",10:00:02:00,"), std::string::npos) << script;
    EXPECT_NE(script.find("Loud moment at 0:02"), std::string::npos) << script;
    EXPECT_NE(test::ReadFile(got.Files[4]).find("makes no transcript"), std::string::npos);
  }
}

// Sends only the clips' details, without any upload, and checks that the findings are built from
// them.
TEST(DemoJourney, TheFindingsComeFromTheUploadedClips) {
  test::DemoRig rig;
  auto client = rig.SignedIn();
  for (auto [id, card] : {std::pair{'a', "A7S"}, std::pair{'b', "B-CAM"}, std::pair{'c', "A7S"}}) {
    // Three clips of 30 s make the 1:30 in the logline, and two of them share the card A7S, so
    // three clips must give only two locations.
    nlohmann::json body = {{"source_id", std::string(40, id)},
                           {"original_filename", std::string("C_") + id + ".MP4"},
                           {"original_path", std::string("/footage/C_") + id + ".MP4"},
                           {"card_label", card},
                           {"duration_seconds", 30.0}};
    ASSERT_FALSE(client->SourceMeta(std::stop_token{}, kProd, body));
  }
  rig.clock->Advance(std::chrono::seconds(5));
  Brief brief;
  brief.Story = "A long day of filming.";
  brief.TargetMinutes = 3;
  ASSERT_TRUE(DedudCutStart(std::stop_token{}, *client, kProd, std::nullopt, brief));
  // Far enough for the job to have its findings ready and wait for the names. Nobody confirms
  // here, so it stays in that state.
  rig.clock->Advance(std::chrono::seconds(60));
  auto state = DedudCutState(std::stop_token{}, *client, kProd);
  ASSERT_TRUE(state) << state.Err().Message();
  // Both optionals are checked before the reference below is taken. That reference points into
  // state, which must outlive it.
  ASSERT_TRUE(state->Job && state->Job->Discovery);
  const Discovery& d = *state->Job->Discovery;
  EXPECT_EQ(state->Job->Status, "awaiting_confirmation");
  EXPECT_EQ(d.Title, "A day on A7S");
  EXPECT_EQ(d.Logline, "3 clips and 1:30 of footage from A7S and B-CAM, cut into a 3-minute film.");
  ASSERT_EQ(d.People.size(), 3u);
  EXPECT_EQ(std::count_if(d.People.begin(), d.People.end(), [](const FoundPerson& p) { return p.Confidence == "low"; }),
            1);
  for (const auto& person : d.People) EXPECT_FALSE(person.Clips.empty()) << person.Name;
  ASSERT_EQ(d.Locations.size(), 2u);
  EXPECT_EQ(d.Locations[0].Name, "A7S");
  EXPECT_EQ(d.Locations[1].Name, "B-CAM");
  ASSERT_EQ(d.Questions.size(), 1u);
  EXPECT_FALSE(d.Questions[0].Question.empty());
}

}  // namespace
}  // namespace torvan
