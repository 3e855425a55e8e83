// Analysis of real clips with the real FFmpeg.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/media/analyse.h"
#include "core/base/cancel.h"
#include "core/media/probe.h"
#include "core/media/proxy.h"
#include "support/clips.h"
#include "support/event_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::ClipSpec;
using test::Inspect;
using test::Tone;

// Each test gets its own temporary folder, so a leftover analysis folder is
// ours and no other run's.
class AnalyseTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test's body, so no test runs without
  // FFmpeg.
  void SetUp() override {
    ASSERT_FALSE(test::FFmpegPath().empty()) << "ffmpeg must be on the search path";
    // Made before the variable names it, because std::filesystem::temp_directory_path reports an
    // error for a folder that doesn't exist.
    fs::create_directories(tmp_);
    // The variable the system's temporary folder is read from: TMP comes
    // first on Windows.
#ifdef _WIN32
    tmpDir_.emplace("TMP", tmp_.string());
#else
    tmpDir_.emplace("TMPDIR", tmp_.string());
#endif
  }

  // The folders in tmp_ that still carry the analysis prefix. The prefix has to match the one
  // Analyse uses: if it didn't, the checks for an empty list would pass without proving anything,
  // and only the cancel test, which has to see such a folder, would fail.
  std::vector<fs::path> AnalysisFolders() const {
    // Also called from a watching thread while folders come and go.
    std::vector<fs::path> found;
    // With an error code the walk doesn't throw when a folder vanishes under it; it ends and gives
    // what it has found so far. An exception leaving the watching thread would end the whole test
    // program.
    std::error_code ec;
    for (fs::directory_iterator it(tmp_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with("tvcl-analyse-")) found.push_back(it->path());
    }
    return found;
  }

  // Uses EXPECT because ASSERT returns without a value and so can't stand in a function that
  // returns one. After a failed probe the test is marked as failed but goes on with an empty
  // MediaInfo.
  MediaInfo ProbeOf(const fs::path& clip) {
    auto info = Probe({}, tools_, clip.string());
    EXPECT_TRUE(info.Ok()) << info.Err().Message();
    return info.Ok() ? *info : MediaInfo{};
  }

  fs::path Clip(const std::string& name, const ClipSpec& spec) {
    fs::path p = dir_ / name;
    test::MakeClip(p, spec);
    return p;
  }

  // Has to stay declared before the members below: tmp_ is built from it, and as members are
  // destroyed in reverse order, the folder outlives the scoped variable that points into it.
  test::TempDir dir_;
  fs::path tmp_ = dir_ / "tmp";
  std::optional<test::ScopedEnv> tmpDir_;
  Tools tools_{test::FFmpegPath().string(), test::FFprobePath().string()};
};

// The results are compared with no tolerance, so the cuts have to come out at exactly the whole
// seconds the clips are built with.
std::vector<double> Starts(const std::vector<Event>& events) {
  std::vector<double> out;
  for (const auto& e : events) out.push_back(e.Start);
  return out;
}

TEST_F(AnalyseTest, ProxyOfA1080LineClipWithCutsAndSound) {
  ClipSpec spec;
  spec.Width = 1920;
  spec.Height = 1080;
  spec.Rate = 10;
  spec.Shots = {4, 4, 4, 4, 4};  // cuts at 4, 8, 12 and 16 s
  // The stretches add up to 20 s, as the shots do, and start at 0, 5, 10, 11, 14 and 19 s. The
  // jumps at 10 and 14 s are the two onsets wanted below; the step from silence to -35 dB at 5 s
  // must give none.
  spec.Sound = {
      {5, std::nullopt},  // silence
      {5, -35.0},         // the clip's usual level
      {1, -12.0},         // a sudden loud second
      {3, -35.0},
      {5, -10.0},  // a sustained loud stretch, starting suddenly
      {1, -35.0},
  };
  fs::path source = Clip("source.mp4", spec);
  MediaInfo info = ProbeOf(source);
  ASSERT_EQ(info.Height, 1080);
  ASSERT_TRUE(info.HasAudio);

  fs::path proxy = dir_ / "proxy.mp4";
  Error err = MakeProxy({}, tools_, source.string(), info, proxy.string(), 720, 24, nullptr);
  ASSERT_FALSE(err) << err.Message();
  auto facts = Inspect(proxy);
  EXPECT_EQ(facts.Height, 720);
  // 1920 * 720 / 1080 = 1280, so the picture keeps its shape.
  EXPECT_EQ(facts.Width, 1280);
  EXPECT_EQ(facts.VideoCodec, "h264");
  EXPECT_EQ(facts.AudioCodec, "aac");

  // The picture and sound read are the proxy's, while the technical data passed along is the
  // source's.
  auto result = Analyse({}, tools_, proxy.string(), info);
  ASSERT_TRUE(result.Ok()) << result.Err().Message();
  EXPECT_THAT(AnalysisFolders(), ::testing::IsEmpty());

  // A cut is a moment and not a stretch, so it ends where it starts; only sound events carry a
  // level.
  for (const auto& shot : result->Shots) {
    EXPECT_EQ(shot.Kind, "cut");
    EXPECT_EQ(shot.Start, shot.End);
    EXPECT_FALSE(shot.LevelDB.has_value());
  }
  EXPECT_EQ(Starts(result->Shots), (std::vector<double>{4, 8, 12, 16}));

  // In the first row a tolerance of 40 accepts anything from -160 to -80 dB.
  struct Want {
    const char* kind;
    double start, end, level, levelTolerance;
  } want[] = {
      {"quiet", 0, 5, -120, 40},  // the block before the tone may catch a little of it
      {"loud_onset", 10, 10.5, -12, 1},
      {"loud_onset", 14, 14.5, -10, 1},
      {"loud_sustained", 14, 19, -10, 1},
  };
  auto sound = result->Sound;
  // Two events are due at 14 s. When their starts are equal the kind decides, and "loud_onset"
  // sorts before "loud_sustained", as in the table.
  std::stable_sort(sound.begin(), sound.end(), [](const Event& a, const Event& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.Kind < b.Kind;
  });
  // The loop below indexes `want` by the events found, so the sizes have to agree first.
  ASSERT_EQ(sound.size(), std::size(want)) << ::testing::PrintToString(sound);
  for (size_t i = 0; i < sound.size(); ++i) {
    SCOPED_TRACE(want[i].kind);
    EXPECT_EQ(sound[i].Kind, want[i].kind);
    EXPECT_NEAR(sound[i].Start, want[i].start, 0.5);
    EXPECT_NEAR(sound[i].End, want[i].end, 0.5);
    ASSERT_TRUE(sound[i].LevelDB.has_value());
    EXPECT_NEAR(*sound[i].LevelDB, want[i].level, want[i].levelTolerance);
    // Rounded to 0.01 s and 0.1 dB.
    EXPECT_DOUBLE_EQ(sound[i].Start * 100, std::round(sound[i].Start * 100));
    // Not compared with EXPECT_EQ, since a decimal times a power of ten can miss the whole number
    // by a last bit: 0.29 * 100 gives 28.999999999999996.
    EXPECT_DOUBLE_EQ(*sound[i].LevelDB * 10, std::round(*sound[i].LevelDB * 10));
  }
}

TEST_F(AnalyseTest, ClipWithoutSoundStillGetsItsCuts) {
  ClipSpec spec;
  spec.Audio = false;
  // Three shots of 2 s have cuts at 2 and 4 s; the clip's own start and end don't count.
  spec.Shots = {2, 2, 2};
  fs::path clip = Clip("silent.mp4", spec);
  MediaInfo info = ProbeOf(clip);
  ASSERT_FALSE(info.HasAudio);

  auto result = Analyse({}, tools_, clip.string(), info);
  ASSERT_TRUE(result.Ok()) << result.Err().Message();
  EXPECT_EQ(Starts(result->Shots), (std::vector<double>{2, 4}));
  EXPECT_THAT(result->Sound, ::testing::IsEmpty());
  EXPECT_THAT(AnalysisFolders(), ::testing::IsEmpty());

  // The sound chain on a clip without sound makes FFmpeg fail.
  info.HasAudio = true;
  auto wrong = Analyse({}, tools_, clip.string(), info);
  ASSERT_FALSE(wrong.Ok());
  EXPECT_THAT(wrong.Err().Message(), StartsWith("analysis failed: "));
  // Some reason has to follow the prefix, and the next check keeps it to a single line.
  EXPECT_GT(wrong.Err().Message().size(), std::string("analysis failed: ").size());
  EXPECT_THAT(wrong.Err().Message(), ::testing::Not(HasSubstr("\n")));
  EXPECT_THAT(AnalysisFolders(), ::testing::IsEmpty());
}

TEST_F(AnalyseTest, SteadySoundGivesNoEvents) {
  ClipSpec spec;
  spec.Shots = {4};
  fs::path clip = Clip("steady.mp4", spec);
  auto result = Analyse({}, tools_, clip.string(), ProbeOf(clip));
  ASSERT_TRUE(result.Ok()) << result.Err().Message();
  EXPECT_THAT(result->Sound, ::testing::IsEmpty());
  EXPECT_THAT(result->Shots, ::testing::IsEmpty());
}

TEST_F(AnalyseTest, RelativeProxyPathIsReadFromTheCallersFolder) {
  ClipSpec spec;
  spec.Audio = false;
  spec.Shots = {1, 1};
  fs::path clip = Clip("relative.mp4", spec);
  fs::path old = fs::current_path();
  fs::current_path(dir_.Path());
  auto result = Analyse({}, tools_, "relative.mp4", ProbeOf(clip));
  // The current folder belongs to the whole process. It is put back before the assertions, as a
  // failed ASSERT returns at once and would leave later tests in the wrong folder.
  fs::current_path(old);
  ASSERT_TRUE(result.Ok()) << result.Err().Message();
  EXPECT_EQ(Starts(result->Shots), (std::vector<double>{1}));
}

TEST_F(AnalyseTest, FailureGivesTheLastLineOfFFmpegsErrors) {
  // There is no file to probe, so the data is filled in by hand.
  MediaInfo info;
  info.HasAudio = true;
  info.Duration = 10;
  fs::path missing = dir_ / "no-such-proxy.mp4";
  auto result = Analyse({}, tools_, missing.string(), info);
  ASSERT_FALSE(result.Ok());
  EXPECT_EQ(result.Err().Message(), "analysis failed: " + missing.string() + ": No such file or directory");
  EXPECT_THAT(AnalysisFolders(), ::testing::IsEmpty());

  // A program that can't be started has to be reported with the same prefix as one that ran and
  // failed.
  Tools none{(dir_ / "no-such-ffmpeg").string(), ""};
  auto cannotStart = Analyse({}, none, missing.string(), info);
  ASSERT_FALSE(cannotStart.Ok());
  EXPECT_THAT(cannotStart.Err().Message(), StartsWith("analysis failed: "));
  EXPECT_THAT(AnalysisFolders(), ::testing::IsEmpty());
}

TEST_F(AnalyseTest, CancelMidAnalysisLeavesNoFolder) {
  ClipSpec spec;
  spec.Width = 640;
  spec.Height = 360;
  spec.Rate = 25;
  spec.Shots = {15, 15};
  fs::path clip = Clip("long.mp4", spec);
  MediaInfo info = ProbeOf(clip);

  // Two separate stop signals are in play: `stop` cancels the analysis, and the thread's own token
  // `done` ends the watching.
  std::stop_source stop;
  // Written by the watcher and read only after join, so it needs no atomic.
  bool sawRunning = false;
  std::jthread watcher([&](std::stop_token done) {
    // FFmpeg opens its two output files when it sets up the graph.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Without the check of `done`, a run that ended by itself would leave join waiting for the 30
    // s deadline.
    while (!done.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      for (const auto& folder : AnalysisFolders()) {
        std::error_code ec;
        // The file shows that FFmpeg is already at work, so the stop arrives in the middle of the
        // run and not before it.
        if (fs::exists(folder / "video.txt", ec)) {
          sawRunning = true;
          stop.request_stop();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto result = Analyse(stop.get_token(), tools_, clip.string(), info);
  watcher.request_stop();
  watcher.join();
  // If the watcher never saw a run, the checks below would say nothing about cancelling one
  // midway.
  ASSERT_TRUE(sawRunning);
  ASSERT_FALSE(result.Ok());
  // The cancel has to be recognisable under the added "analysis failed: " text, so that callers
  // can tell it from a real failure.
  EXPECT_TRUE(Is(result.Err(), ErrCancelled())) << result.Err().Message();
  EXPECT_THAT(result.Err().Message(), StartsWith("analysis failed: "));
  EXPECT_THAT(AnalysisFolders(), ::testing::IsEmpty());

  // Cancelled before it starts.
  auto early = Analyse(stop.get_token(), tools_, clip.string(), info);
  // A stop_source can't be reset, so the token used here was already stopped by the run above.
  ASSERT_FALSE(early.Ok());
  EXPECT_TRUE(Is(early.Err(), ErrCancelled()));
  EXPECT_THAT(AnalysisFolders(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace torvan
