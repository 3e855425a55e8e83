// The demo's parts that need no server: how its job moves on with time, how
// it cuts clips into shots, and the timecodes and file addresses it writes.
#include <gtest/gtest.h>

#include <set>

#include "demo/camera.h"
#include "demo/demo.h"
#include "demo/cut_plan.h"
#include "demo/job_clock.h"
#include "demo/timelines.h"
#include "support/scoped_env.h"

namespace torvan::demo {
namespace {

using std::chrono::milliseconds;

// One moment in a job's life and what it should show. Both times count from the start of the job,
// so a case at 100 that was confirmed at 90 is 10 s into the work after the names.
struct PhaseCase {
  const char* name;
  double at;                         // seconds after the start (at pace 1)
  std::optional<double> confirmed;   // seconds after the start, if confirmed
  bool fail;
  const char* status;
  const char* label;
};

TEST(JobClock, MovesThroughItsStatesWithTime) {
  const PhaseCase cases[] = {
      {"just started", 0, {}, false, "queued", "Started — getting your footage ready"},
      {"watching", 10, {}, false, "processing", "Watching your footage"},
      {"listening", 30, {}, false, "processing", "Listening to what’s said"},
      {"finding", 48, {}, false, "processing", "Finding the people and places"},
      {"waits for the names", 60, {}, false, "awaiting_confirmation", "Waiting for you to check the names"},
      {"waits however long it takes", 6000, {}, false, "awaiting_confirmation", "Waiting for you to check the names"},
      {"cutting after the names", 100, 90, false, "assembling", "Cutting your film"},
      {"writing the script", 115, 90, false, "writing", "Writing the AV script"},
      {"complete", 123, 90, false, "complete", "Your rough cut is ready"},
      {"set to fail: fine early on", 12, {}, true, "processing", "Watching your footage"},
      {"set to fail: fails part-way", 40, {}, true, "failed", "Couldn’t finish"},
  };
  const Moment t0{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pace 1 means the seconds in the table are used as they are, and the job has three clips.
    JobTimes job{t0, std::nullopt, 1, c.fail, 3};
    // Converted through milliseconds because the table holds fractional seconds as double, while a
    // Moment takes a whole count of its own units.
    if (c.confirmed) job.Confirmed = t0 + milliseconds(static_cast<long long>(*c.confirmed * 1000));
    const JobPhase p = PhaseAt(job, t0 + milliseconds(static_cast<long long>(c.at * 1000)));
    EXPECT_EQ(p.Status, c.status);
    EXPECT_EQ(p.Label, c.label);
  }
}

// Steps through a job second by second, first up to the wait for the names and then from the
// confirmation to the end, so that a step back in the percentage shows at the second it happens.
TEST(JobClock, PercentageRisesAndPaceScalesTheWaits) {
  const Moment t0{};
  JobTimes job{t0, std::nullopt, 1, false, 2};
  // Below the lowest percentage, so the first comparison passes even at 0.
  double last = -1;
  std::set<std::string> details;
  for (int s = 0; s <= 60; ++s) {
    const JobPhase p = PhaseAt(job, t0 + std::chrono::seconds(s));
    EXPECT_GE(p.Progress, last) << "at " << s << " s";
    last = p.Progress;
    if (!p.Detail.empty()) details.insert(p.Detail);
  }
  EXPECT_EQ(details, (std::set<std::string>{"Clip 1 of 2", "Clip 2 of 2"}));
  // The value of last is carried over on purpose: the first check at 60 s then also proves that
  // confirming does not set the percentage back.
  job.Confirmed = t0 + std::chrono::seconds(60);
  for (int s = 60; s <= 100; ++s) {
    const JobPhase p = PhaseAt(job, t0 + std::chrono::seconds(s));
    EXPECT_GE(p.Progress, last) << "at " << s << " s";
    last = p.Progress;
  }
  EXPECT_EQ(last, 100);

  // A hundredth of the pace: the same states a hundred times sooner.
  JobTimes fast{t0, std::nullopt, 0.01, false, 2};
  // At a pace of 0.01, 300 ms stand for 30 s, when the job is still processing, and 600 ms for 60
  // s, when it waits for the names.
  EXPECT_EQ(PhaseAt(fast, t0 + milliseconds(300)).Status, "processing");
  EXPECT_EQ(PhaseAt(fast, t0 + milliseconds(600)).Status, "awaiting_confirmation");
}

// Sets no frame rate or picture length, so the plan has to go by the duration in seconds.
Camera Clip(double duration, std::vector<Event> shots, std::vector<Event> sound, int channels = 2) {
  Camera c;
  c.SourceID = "s";
  c.FileName = "A001.MOV";
  c.Duration = duration;
  c.Shots = std::move(shots);
  c.Sound = std::move(sound);
  c.AudioChannels = channels;
  return c;
}

// A shot change is a single instant, so start and end are the same, and it has no sound level.
Event Cut(double at) { return {at, at, "cut", std::nullopt}; }
Event Loud(double at, double db) { return {at, at + 0.5, "loud_onset", db}; }

TEST(CutPlan, SplitsAtShotChangesAndLoudMoments) {
  struct Case {
    const char* name;
    std::vector<Camera> clips;
    double target;
    // Both times are counted within the clip, not within the finished film.
    std::vector<std::pair<double, double>> want;  // in, out of each shot
  };
  // A target of 0 means no limit. With 10 s of shots for a target of 5, each shot keeps the first
  // half of its length: 0 to 2.5 and 5 to 7.5. With 4 s for a target of 1, a quarter of each would
  // be 0.5 s, so the one-second minimum wins and the film runs to 2 s. Among the merged marks, 2.4
  // is too close to 2, and 5.5 is too close to the clip's end at 6.
  const Case cases[] = {
      {"one shot", {Clip(4, {}, {})}, 0, {{0, 4}}},
      {"a shot change", {Clip(6, {Cut(2.5)}, {})}, 0, {{0, 2.5}, {2.5, 6}}},
      {"a loud moment starts a shot", {Clip(6, {Cut(2)}, {Loud(4, -8)})}, 0, {{0, 2}, {2, 4}, {4, 6}}},
      {"marks under a second apart merge", {Clip(6, {Cut(2), Cut(2.4)}, {Loud(5.5, -8)})}, 0, {{0, 2}, {2, 6}}},
      {"unknown length is left out", {Clip(0, {}, {}), Clip(3, {}, {})}, 0, {{0, 3}}},
      {"too long: each shot shortened", {Clip(10, {Cut(5)}, {})}, 5, {{0, 2.5}, {5, 7.5}}},
      {"never below a second", {Clip(4, {Cut(2)}, {})}, 1, {{0, 1}, {2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shots = PlanCut(c.clips, c.target);
    ASSERT_EQ(shots.size(), c.want.size());
    for (std::size_t i = 0; i < shots.size(); ++i) {
      EXPECT_DOUBLE_EQ(shots[i].In, c.want[i].first) << i;
      EXPECT_DOUBLE_EQ(shots[i].Out, c.want[i].second) << i;
    }
  }
}

TEST(CutPlan, SaysWhatWasHeard) {
  // Gives the shots 0 to 2, 2 to 3.2 and 3.2 to 6 in the first clip, plus the whole second clip,
  // which has no audio channels. The level of -7.6 is written rounded, as -8 dB, and the onset at
  // 3.2 s as 0:03.
  const std::vector<Camera> clips = {Clip(6, {Cut(2)}, {Loud(3.2, -7.6), Event{0, 2, "quiet", -60}}),
                                     Clip(2, {}, {}, 0)};
  const auto shots = PlanCut(clips, 0);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(shots[0].Heard, "Quiet");
  EXPECT_EQ(shots[1].Heard, "Steady sound, nothing loud");
  EXPECT_EQ(shots[2].Heard, "Loud moment at 0:03 (-8 dB)");
  EXPECT_EQ(shots[3].Heard, "No sound");
}

TEST(Timecode, ReadsAndWritesFrames) {
  struct Case {
    const char* tc;
    Rate rate;
    int64_t frames;
    bool dropFrame;
    const char* written;
  };
  // For 10:00:00;00 at 29.97, 36000 s times 30 gives 1080000 numbers; 540 of the 600 minutes drop
  // two each, which leaves 1078920. At 59.94 four are dropped: 216000 - 54 * 4 = 215784 for one
  // hour. A dot before the frames also marks drop-frame and is written back as a semicolon. Text
  // that can't be read, minutes above 59 and hours too large to hold all count as 0.
  const Case cases[] = {
      {"01:00:00:00", {25, 1}, 90000, false, "01:00:00:00"},
      {"00:00:10:12", {25, 1}, 262, false, "00:00:10:12"},
      // Drop-frame: two frame numbers left out each minute but every tenth.
      {"10:00:00;00", {30000, 1001}, 1078920, true, "10:00:00;00"},
      {"10:00:00.02", {30000, 1001}, 1078922, true, "10:00:00;02"},
      {"00:01:00;02", {30000, 1001}, 1800, true, "00:01:00;02"},
      {"00:00:59;29", {30000, 1001}, 1799, true, "00:00:59;29"},
      {"00:10:00;00", {30000, 1001}, 17982, true, "00:10:00;00"},
      {"00:09:59;29", {30000, 1001}, 17981, true, "00:09:59;29"},
      {"01:00:00;00", {60000, 1001}, 215784, true, "01:00:00;00"},
      {"00:01:00;04", {60000, 1001}, 3600, true, "00:01:00;04"},
      // Non-drop at 29.97, and ";" at a rate that drops nothing.
      {"10:00:00:00", {30000, 1001}, 1080000, false, "10:00:00:00"},
      {"01:00:00;00", {25, 1}, 90000, false, "01:00:00:00"},
      {"01:00:00;00", {24000, 1001}, 86400, false, "01:00:00:00"},
      {"", {25, 1}, 0, false, "00:00:00:00"},
      {"garbage", {25, 1}, 0, false, "00:00:00:00"},
      {"00:61:00:00", {25, 1}, 0, false, "00:00:00:00"},
      {"99999999999999999:00:00:00", {25, 1}, 0, false, "00:00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tc);
    EXPECT_EQ(TimecodeFrames(c.tc, c.rate), c.frames);
    // The separator alone does not decide: the rate must be one that drops numbers, so a semicolon
    // at 25 or 23.976 gives false.
    EXPECT_EQ(DropFrame(c.tc, c.rate), c.dropFrame);
    EXPECT_EQ(FormatTimecode(c.frames, c.rate, c.dropFrame), c.written);
  }
}

Camera Shaped(const char* name, Rate r, int64_t frames, int64_t channels = 2) {
  Camera c;
  c.SourceID = name;
  c.FileName = std::string(name) + ".mov";
  c.RateNum = r.Num;
  c.RateDen = r.Den;
  c.PictureFrames = frames;
  // The file is 0.4 s longer than its picture, so code that trusts the duration would place shots
  // where no frames exist.
  c.Duration = double(frames) * double(r.Den) / double(r.Num) + 0.4;  // the sound runs on
  c.AudioChannels = channels;
  return c;
}

// Checks the layout in whole frames across mixed rates. A shot is counted in two units: its source
// range in the clip's own frames, its place and length in frames of the sequence.
TEST(Timelines, ShotsOnTheClipsFramesLengthsRoundedOnceWithinThePicture) {
  struct Want {
    std::size_t clip;
    // in and out are frames of the clip; at and length are frames of the sequence. With mixed
    // rates, out - in and length differ.
    int64_t in, out, at, length;
  };
  struct Case {
    const char* name;
    std::vector<Camera> clips;
    std::vector<Shot> shots;
    Rate sequence;
    std::vector<Want> want;
  };
  const Rate ntsc{30000, 1001}, pal{25, 1}, film{24000, 1001}, p60{60, 1};
  // The sequence runs at the first clip's rate in these cases. Two seconds of a 25 fps clip are
  // 59.94 frames at 29.97. Sixty would last 2.002 s, more than a picture of 50 frames, so 59 are
  // used; they last 1.969 s, or 49.2 source frames, hence out at 49. With 100 frames of picture
  // there is room for 60. A lone frame at 60 fps is shorter than one at 25, so that shot is
  // dropped.
  const Case cases[] = {
      {"one rate", {Shaped("a", pal, 100)}, {{0, 0, 2, {}}, {0, 2, 4, {}}}, pal, {{0, 0, 50, 0, 50}, {0, 50, 100, 50, 50}}},
      {"past the picture: cut at its end",
       {Shaped("a", pal, 100)},
       {{0, 3, 4.4, {}}},
       pal,
       {{0, 75, 100, 0, 25}}},
      {"25 in 29.97: 59.94 frames would round past the picture; 59 end nearest the 49th frame",
       {Shaped("a", ntsc, 30), Shaped("b", pal, 50)},
       {{0, 0, 1.001, {}}, {1, 0, 2, {}}},
       ntsc,
       {{0, 0, 30, 0, 30}, {1, 0, 49, 30, 59}}},
      {"25 in 29.97 with room after: rounded to the nearest",
       {Shaped("a", ntsc, 30), Shaped("b", pal, 100)},
       {{0, 0, 1.001, {}}, {1, 0, 2, {}}},
       ntsc,
       {{0, 0, 30, 0, 30}, {1, 0, 50, 30, 60}}},
      {"23.976 in 29.97", {Shaped("a", ntsc, 30), Shaped("c", film, 40)}, {{0, 0, 1, {}}, {1, 0, 2, {}}}, ntsc,
       {{0, 0, 30, 0, 30}, {1, 0, 40, 30, 50}}},
      {"60 in 25: a single frame has no room",
       {Shaped("a", pal, 25), Shaped("b", p60, 1)},
       {{0, 0, 1, {}}, {1, 0, 1, {}}},
       pal,
       {{0, 0, 25, 0, 25}}},
      {"a shot wholly past the picture is dropped",
       {Shaped("a", pal, 25)},
       {{0, 0, 1, {}}, {0, 1.2, 2, {}}},
       pal,
       {{0, 0, 25, 0, 25}}},
      {"times between frames go to the nearest", {Shaped("a", pal, 100)}, {{0, 0.019, 1.021, {}}}, pal,
       {{0, 0, 26, 0, 26}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Film f;
    f.Clips = c.clips;
    f.Shots = c.shots;
    const Layout got = LayOut(f);
    EXPECT_EQ(got.Sequence, c.sequence);
    ASSERT_EQ(got.Shots.size(), c.want.size());
    // Summing the wanted lengths shows that the film's duration is exactly its shots, with no gap
    // and no second rounding.
    int64_t total = 0;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got.Shots[i].Clip, c.want[i].clip);
      EXPECT_EQ(got.Shots[i].In, c.want[i].in);
      EXPECT_EQ(got.Shots[i].Out, c.want[i].out);
      EXPECT_EQ(got.Shots[i].At, c.want[i].at);
      EXPECT_EQ(got.Shots[i].Length, c.want[i].length);
      total += c.want[i].length;
    }
    EXPECT_EQ(got.Duration, total);
  }
}

// The shot must end with the last picture, although the file runs on for 0.4 s of sound.
TEST(CutPlan, UsesThePicturesOwnLength) {
  Camera c = Shaped("a", {30000, 1001}, 360);  // 12.012 s of picture in 12.412 s of file
  const auto shots = PlanCut({c}, 0);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_DOUBLE_EQ(shots[0].Out, 12.012);
}

TEST(Timelines, FileAddressesOfLocalPaths) {
  // The slashes stay, while a space, an ampersand, a hash and each byte of a UTF-8 letter become
  // percent codes; a bare hash would start a fragment and cut the path short. A Windows path gets
  // forward slashes and one more before its drive letter.
  EXPECT_EQ(FileURL("/home/ann/Card 1/A001.MOV"), "file:///home/ann/Card%201/A001.MOV");
  EXPECT_EQ(FileURL(R"(C:\Users\Ann\Vidéo\A&B.mp4)"), "file:///C:/Users/Ann/Vid%C3%A9o/A%26B.mp4");
  EXPECT_EQ(FileURL("/a/b#c.mov", "localhost"), "file://localhost/a/b%23c.mov");
  // The control character is left out altogether, because XML 1.0 does not allow it even in
  // escaped form.
  EXPECT_EQ(XMLEscape("A & B <\"x\"> 'y'\x01"), "A &amp; B &lt;&quot;x&quot;&gt; &apos;y&apos;");
}

TEST(DemoOptions, ReadFromTheEnvironment) {
  struct Case {
    const char* pace;
    const char* fail;
    double wantPace;
    bool wantFail;
  };
  // A pace counts only if the whole text is a number above zero, so 0.5x, 0, -1 and fast all fall
  // back to 1. Failing is switched on by 1 alone; yes is not enough.
  const Case cases[] = {
      {"0.1", "1", 0.1, true}, {"2", "0", 2, false}, {"fast", "yes", 1, false}, {"-1", "", 1, false},
      {"0", "1", 1, true},     {"0.5x", "1", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pace) + " " + c.fail);
    // Both variables must be set before the options are read, and each case sets both, so nothing
    // is carried over from the case before.
    test::ScopedEnv pace("TORVAN_DEMO_PACE", c.pace);
    test::ScopedEnv fail("TORVAN_DEMO_FAIL", c.fail);
    const DemoOptions o = DemoOptionsFromEnvironment();
    EXPECT_EQ(o.Pace, c.wantPace);
    EXPECT_EQ(o.FailJob, c.wantFail);
  }
}

}  // namespace
}  // namespace torvan::demo
