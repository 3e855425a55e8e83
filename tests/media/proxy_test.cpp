/*
 * Checks the making of proxies on two levels. The height rule, the FFmpeg argument list, the
 * progress parser and the error text are tested as plain functions with tables of values.
 * MakeProxy is then run with the real FFmpeg: a clip is generated in a temporary folder, Probe
 * turns it into a MediaInfo, MakeProxy encodes it, and Inspect reads the result back. Several
 * tests change the MediaInfo between probe and encode to reach cases the clip alone would not
 * give. The tests of failure, cancelling and leftovers follow two names, the target and the part
 * file beside it, and check which of them exists after the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/cancel.h"
#include "core/media/probe.h"
#include "core/media/proxy.h"
#include "core/platform/platform.h"
#include "support/clips.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using test::ClipSpec;
using test::Inspect;
using test::MakeClip;

// The first path is the encoder and the second the prober. Either is empty when the program is not
// found, which the fixture's SetUp checks for FFmpeg.
Tools RealTools() { return {test::FFmpegPath().string(), test::FFprobePath().string()}; }

// Has to match the temporary name MakeProxy builds, or the checks that no part file is left would
// pass without looking at the right path. "proxy.mp4" gives "proxy.mp4.part.mp4"; the second
// ".mp4" matters because the arguments name no container format, so FFmpeg chooses it from the
// extension.
std::string Part(const fs::path& target) { return target.string() + ".part.mp4"; }

// The result is the smaller of the two heights, rounded down to an even number because yuv420p
// halves the picture in both directions. A clip of 1079 lines with 1080 wanted gives 1079, then
// 1078. A clip height of 0 means unknown and yields the wanted height as it is.
TEST(ProxyHeight, NeverScalesUpAndKeepsItEven) {
  struct Case {
    int clip, wanted, want;
  } cases[] = {
      {2160, 720, 720}, {1080, 720, 720}, {1080, 1080, 1080}, {576, 720, 576},
      {1079, 1080, 1078}, {577, 720, 576}, {0, 720, 720}, {0, 1080, 1080},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxyHeight(c.clip, c.wanted), c.want) << c.clip << " lines, " << c.wanted << " wanted";
  }
}

TEST(ProxyArgs, InOrderWithTimecodeOnlyWhenThereIsOne) {
  // Timecode is left empty for the first comparison and set for the second, so both lists come
  // from otherwise equal input. The height of 1079 shows up as 1078 in the scale filter, which
  // ties the argument list to the height rule.
  MediaInfo info;
  info.Height = 1079;
  // Order counts here: FFmpeg applies options to the next file named, so those after the input
  // belong to the output. The capital V in "0:V:0" skips attached cover pictures, and the question
  // mark in "0:a:0?" lets a clip without sound through. In the scale filter, -2 derives an even
  // width from the height.
  std::vector<std::string> common = {
      "-hide_banner", "-nostdin", "-y", "-i", "/cards/A/C0001.MP4", "-map", "0:V:0", "-map", "0:a:0?",
      "-vf", "scale=-2:1078:flags=bicubic,format=yuv420p",
      "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-profile:v", "high", "-g", "48",
      "-c:a", "aac", "-b:a", "160k", "-ac", "2", "-ar", "48000", "-movflags", "+faststart",
      "-map_metadata", "0", "-progress", "pipe:1", "-nostats"};

  auto plain = common;
  plain.push_back("/data/p.mp4.part.mp4");
  EXPECT_EQ(proxyArgs("/cards/A/C0001.MP4", info, "/data/p.mp4.part.mp4", 1080, 23), plain);

  info.Timecode = "10:00:00:00";
  auto timed = common;
  // The timecode goes before the output path, since an option placed after the last output would
  // not apply to it.
  timed.insert(timed.end(), {"-timecode", "10:00:00:00", "/data/p.mp4.part.mp4"});
  EXPECT_EQ(proxyArgs("/cards/A/C0001.MP4", info, "/data/p.mp4.part.mp4", 1080, 23), timed);
}

TEST(ProgressFraction, ReadsOutTimeLinesOnly) {
  struct Case {
    std::string line;
    double duration;
    std::optional<double> want;
  } cases[] = {
      {"out_time_us=5000000", 10, 0.5},
      {"out_time_us=2500000", 10, 0.25},
      {"out_time_us=   5000000", 10, 0.5},  // padded
      {"out_time_us=20010667", 20, 1.0},    // past the probed duration
      {"out_time_us=0", 10, 0.0},
      {"out_time_us=-21333", 10, 0.0},  // encoder delay before the first frame
      {"out_time_us=N/A", 10, std::nullopt},
      {"out_time_us=", 10, std::nullopt},
      {"out_time_us=12x", 10, std::nullopt},
      {"out_time_us=5000000", 0, std::nullopt},  // duration unknown
      {"out_time_ms=5000000", 10, std::nullopt},
      {"out_time=00:00:05.000000", 10, std::nullopt},
      {"progress=end", 10, std::nullopt},
  };
  // The value is in microseconds: 5000000 is 5 s, and over 10 s that makes 0.5. Results are held
  // between 0 and 1, so 20010667 over 20 s gives 1.0 instead of 1.0005. No value at all, as
  // opposed to 0, means the line says nothing about progress.
  for (const auto& c : cases) {
    EXPECT_EQ(progressFraction(c.line, c.duration), c.want) << c.line << " over " << c.duration << " s";
  }
}

TEST(EncodeFailure, TrimsAndKeepsTheLast400Bytes) {
  std::string longText;
  // The numbered lines differ from one another, so a tail cut at the wrong place cannot match by
  // chance.
  for (int i = 0; longText.size() < 5000; ++i) longText += "line " + std::to_string(i) + " of the error output\n";
  std::string exactly400(400, 'x');
  // The different first byte makes the boundary visible: were one byte too many cut from a text of
  // exactly 400, the 'A' would be gone.
  exactly400[0] = 'A';
  struct Case {
    std::string stderrText, want;
  } cases[] = {
      {"  \nInvalid data found when processing input\n\n", "Invalid data found when processing input"},
      {exactly400 + "\n", exactly400},
      {"\n" + longText + "\n   ", std::string(longText.end() - 1 - 400, longText.end() - 1)},
      {"", ""},
  };
  // Trimming comes before cutting. In the long case the whitespace at the end, including the last
  // newline of longText, is removed first, so the expected 400 bytes end one character before the
  // end of longText. Cut first, the text would lose some of its 400 bytes to whitespace.
  for (const auto& c : cases) {
    EXPECT_EQ(encodeFailure(c.stderrText).Message(), "proxy encode failed: " + c.want);
  }
}

// GoogleTest builds a new fixture for each test, so each has its own folder, and names such as
// "proxy.mp4" can be used again without one test seeing another's files.
class MakeProxyTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a machine without FFmpeg gets
  // this one message instead of a string of encode errors.
  void SetUp() override { ASSERT_FALSE(test::FFmpegPath().empty()) << "ffmpeg must be on the search path"; }

  fs::path Clip(const std::string& name, const ClipSpec& spec) {
    fs::path p = dir_ / name;
    MakeClip(p, spec);
    return p;
  }

  // ASSERT macros need a function returning void, so a failed probe is recorded with EXPECT and
  // the test goes on with an empty MediaInfo.
  MediaInfo ProbeOf(const fs::path& clip) {
    auto info = Probe({}, tools_, clip.string());
    EXPECT_TRUE(info.Ok()) << info.Err().Message();
    return info.Ok() ? *info : MediaInfo{};
  }

  test::TempDir dir_;
  Tools tools_ = RealTools();
};

TEST_F(MakeProxyTest, SmallH264ProxyWithSoundTimecodeAndProgress) {
  ClipSpec spec;
  spec.Shots = {1.5, 1.5};
  spec.Timecode = "10:00:00:00";
  fs::path source = Clip("source.mp4", spec);
  MediaInfo info = ProbeOf(source);
  ASSERT_EQ(info.Timecode, "10:00:00:00");

  fs::path target = dir_ / "proxy.mp4";
  std::vector<double> reports;
  // The empty first argument is a stop token without a source, which can never ask for a stop. The
  // 144 is the wanted height and the 24 the quality.
  Error err = MakeProxy({}, tools_, source.string(), info, target.string(), 144, 24,
                        [&](double f) { reports.push_back(f); });
  ASSERT_FALSE(err) << err.Message();

  auto facts = Inspect(target);
  EXPECT_EQ(facts.Height, 144);
  EXPECT_EQ(facts.Width, 192);
  EXPECT_EQ(facts.VideoCodec, "h264");
  EXPECT_EQ(facts.Profile, "High");
  EXPECT_EQ(facts.PixFmt, "yuv420p");
  EXPECT_TRUE(facts.HasAudio);
  EXPECT_EQ(facts.AudioCodec, "aac");
  EXPECT_EQ(facts.AudioChannels, 2);
  EXPECT_EQ(facts.AudioRate, 48000);
  EXPECT_EQ(facts.Timecode, "10:00:00:00");
  EXPECT_NEAR(facts.Duration, 3.0, 0.2);
  EXPECT_FALSE(fs::exists(Part(target)));

  // Each also matches an empty list, so the range check below would prove nothing without this
  // line.
  ASSERT_FALSE(reports.empty());
  EXPECT_THAT(reports, ::testing::Each(::testing::AllOf(::testing::Ge(0.0), ::testing::Le(1.0))));
  // Equal neighbours pass; only a report that goes back fails.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_GT(reports.back(), 0.9);  // the end, give or take the sound's padding
}

// Runs FFmpeg quietly and expects success.
void FFmpeg(std::vector<std::string> args) {
  // Put in front so that they come before the inputs. The -y lets a file be written over without a
  // question, and -nostdin keeps FFmpeg from reading the test's own input.
  args.insert(args.begin(), {"-v", "error", "-y", "-nostdin"});
  auto run = platform::RunProcess({}, {test::FFmpegPath(), args, {}, {}});
  ASSERT_TRUE(run.Ok()) << run.Err().Message();
  ASSERT_EQ(run->ExitCode, 0) << run->StderrTail;
}

// The boxes of an MP4 between `from` and `to`: (offset, size, type).
std::vector<std::tuple<std::size_t, std::size_t, std::string>> Boxes(const std::string& data, std::size_t from,
                                                                      std::size_t to) {
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
  // MP4 stores numbers with the highest byte first: 00 00 01 10 gives 272. The cast to unsigned
  // char keeps bytes from 0x80 up from being widened as negative numbers, and at() throws when the
  // data ends too early.
  auto be = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(data.at(at + i));
    return v;
  };
  // A box starts with a 4-byte size, which counts the header too, and a 4-byte type. Size 1 means
  // the real size follows as 8 bytes after the type, and size 0 means the box runs to the end. A
  // box of 32 bytes at offset 0 puts the next one at 32.
  for (std::size_t at = from; at + 8 <= to;) {
    std::uint64_t size = be(at, 4);
    if (size == 1) size = be(at + 8, 8);
    if (size == 0) size = to - at;
    out.emplace_back(at, static_cast<std::size_t>(size), data.substr(at + 4, 4));
    at += static_cast<std::size_t>(size);
  }
  return out;
}

// An MP4 whose cover picture comes before its video, as some writers put it:
// FFmpeg's muxer stores the cover last, so its metadata box is moved ahead of
// the tracks (mdat comes first, so no sample offset changes).
void CoverFirst(const fs::path& clip, const fs::path& out) {
  const fs::path cover = out.parent_path() / "cover.png";
  FFmpeg({"-f", "lavfi", "-i", "color=red:size=64x64:d=1", "-frames:v", "1", cover.string()});
  // Stream numbers count from 0, so "v:1" is the second video stream of the output, the cover.
  // Only that one is encoded, as mjpeg; the clip's own streams are copied.
  FFmpeg({"-i", clip.string(), "-i", cover.string(), "-map", "0", "-map", "1", "-c", "copy", "-c:v:1", "mjpeg",
          "-disposition:v:1", "attached_pic", out.string()});
  std::string data = test::ReadFile(out);
  for (const auto& [at, size, type] : Boxes(data, 0, data.size())) {
    if (type != "moov") continue;
    std::string ahead, rest;
    for (const auto& [kat, ksize, ktype] : Boxes(data, at + 8, at + size)) {
      (ktype == "mvhd" || ktype == "udta" ? ahead : rest) += data.substr(kat, ksize);
    }
    // The same boxes go back in another order, so moov keeps its length and its size field stays
    // right. The offsets the outer loop holds also stay valid for that reason.
    data.replace(at + 8, size - 8, ahead + rest);
  }
  test::WriteFile(out, data);
}

// Some cameras and editors store a cover picture as the first video stream;
// the proxy carries the clip's own picture, the one the probe read.
TEST_F(MakeProxyTest, ACoverPictureBeforeTheVideoIsPassedOver) {
  ClipSpec spec;
  spec.Width = 160;
  spec.Height = 120;
  spec.Shots = {1, 1};
  const fs::path source = dir_ / "covered.mp4";
  CoverFirst(Clip("clip.mp4", spec), source);
  // Guards the setup: if the picture were not first, the test would pass without trying the case
  // it is for.
  ASSERT_EQ(Inspect(source).VideoCodec, "mjpeg");  // the cover comes first
  MediaInfo info = ProbeOf(source);
  ASSERT_EQ(info.Width, 160);
  ASSERT_EQ(info.Codec, "h264");

  fs::path target = dir_ / "proxy.mp4";
  Error err = MakeProxy({}, tools_, source.string(), info, target.string(), 720, 24, {});
  ASSERT_FALSE(err) << err.Message();
  auto facts = Inspect(target);
  EXPECT_EQ(facts.VideoCodec, "h264");
  // The 64 by 64 cover would have come out 120 by 120.
  EXPECT_EQ(facts.Width, 160);
  EXPECT_EQ(facts.Height, 120);
  EXPECT_TRUE(facts.HasAudio);
  EXPECT_NEAR(facts.Duration, 2.0, 0.2);
}

TEST_F(MakeProxyTest, OutputHeightFollowsTheClip) {
  struct Case {
    int width, height;  // of the clip
    int infoHeight;     // as probed; 0 when unknown
    int wanted;
    int wantWidth, wantHeight;
  } cases[] = {
      {1920, 1079, 1079, 1080, 1918, 1078},  // odd line dropped, never 1080
      {320, 240, 240, 720, 320, 240},        // never scaled up
      {320, 240, 0, 120, 160, 120},          // unknown height: the wanted one
  };
  // The width follows the height: 1920 × 1078 / 1079 is about 1918.2, which becomes the even 1918.
  // The two clips of 240 lines share their file names, so the last case writes over the proxy of
  // the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " lines, " + std::to_string(c.wanted) + " wanted");
    ClipSpec spec;
    spec.Width = c.width;
    spec.Height = c.height;
    spec.Rate = 10;
    spec.Shots = {0.5};
    spec.Audio = false;
    fs::path source = Clip("h" + std::to_string(c.height) + ".mp4", spec);
    // An odd height is easily rounded by an encoder, so this makes sure the clip really has 1079
    // lines.
    ASSERT_EQ(Inspect(source).Height, c.height);
    MediaInfo info = ProbeOf(source);
    // Replaces what the probe found, so that a clip of 240 lines can stand for one of unknown
    // height.
    info.Height = c.infoHeight;
    fs::path target = dir_ / ("h" + std::to_string(c.height) + "-proxy.mp4");
    Error err = MakeProxy({}, tools_, source.string(), info, target.string(), c.wanted, 24, nullptr);
    ASSERT_FALSE(err) << err.Message();
    auto facts = Inspect(target);
    EXPECT_EQ(facts.Height, c.wantHeight);
    EXPECT_EQ(facts.Width, c.wantWidth);
  }
}

TEST_F(MakeProxyTest, ClipWithoutSoundOrTimecode) {
  ClipSpec spec;
  spec.Audio = false;
  spec.Shots = {1};
  fs::path source = Clip("silent.mp4", spec);
  MediaInfo info = ProbeOf(source);
  ASSERT_FALSE(info.HasAudio);
  info.Duration = 0;  // no progress without a duration

  fs::path target = dir_ / "proxy.mp4";
  int calls = 0;
  Error err = MakeProxy({}, tools_, source.string(), info, target.string(), 720, 24, [&](double) { ++calls; });
  ASSERT_FALSE(err) << err.Message();
  auto facts = Inspect(target);
  EXPECT_EQ(facts.VideoCodec, "h264");
  EXPECT_FALSE(facts.HasAudio);
  EXPECT_EQ(facts.Timecode, "");
  EXPECT_EQ(calls, 0);
}

TEST_F(MakeProxyTest, CancelMidEncodeLeavesNothingAndReturnsTheCancellation) {
  ClipSpec spec;
  spec.Width = 640;
  spec.Height = 360;
  spec.Rate = 25;
  // Twenty seconds of picture give the encode enough work to be still running when the first
  // report arrives.
  spec.Shots = {10, 10};
  fs::path source = Clip("long.mp4", spec);
  MediaInfo info = ProbeOf(source);

  fs::path target = dir_ / "proxy.mp4";
  std::stop_source stop;
  bool partExistedAtCancel = false;
  // A fraction is never negative, so -1 remaining at the end would show that no report came.
  double fractionAtCancel = -1;
  Error err = MakeProxy(stop.get_token(), tools_, source.string(), info, target.string(), 360, 24, [&](double f) {
    // Reports may still arrive after the stop is requested. They are ignored, so that both
    // recorded values describe the moment of cancelling.
    if (stop.stop_requested()) return;
    fractionAtCancel = f;
    partExistedAtCancel = fs::exists(Part(target));
    stop.request_stop();
  });
  EXPECT_TRUE(Is(err, ErrCancelled())) << err.Message();
  // Stricter than the line above: the cancellation itself has to come back, not an error wrapped
  // around it.
  EXPECT_EQ(err, ErrCancelled());
  EXPECT_TRUE(partExistedAtCancel);
  EXPECT_GE(fractionAtCancel, 0.0);
  EXPECT_FALSE(fs::exists(Part(target)));
  EXPECT_FALSE(fs::exists(target));

  // Cancelled before it starts: nothing runs, nothing is left.
  Error early = MakeProxy(stop.get_token(), tools_, source.string(), info, target.string(), 360, 24, nullptr);
  EXPECT_EQ(early, ErrCancelled());
  EXPECT_FALSE(fs::exists(Part(target)));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(MakeProxyTest, FailureReportsTheTailOfFFmpegsErrorsAndRemovesThePartFile) {
  ClipSpec spec;
  spec.Shots = {0.5};
  fs::path source = Clip("source.mp4", spec);
  MediaInfo info = ProbeOf(source);
  fs::path target = dir_ / "proxy.mp4";

  // A quality x264 refuses: FFmpeg has opened the output by then, and would
  // leave it behind.
  Error err = MakeProxy({}, tools_, source.string(), info, target.string(), 144, -5, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::StartsWith("proxy encode failed: "));
  // FFmpeg prints this as its closing line, so finding it shows that the end of its output was
  // kept.
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("Conversion failed!"));
  EXPECT_FALSE(fs::exists(Part(target)));
  EXPECT_FALSE(fs::exists(target));

  // A missing source with a long name: FFmpeg's message is longer than 400
  // bytes, and only its end is kept.
  std::string longName = (dir_ / (std::string(200, 'a') + "/" + std::string(200, 'b') + "/missing.mp4")).string();
  // The two folder names and the file name alone make 413 bytes, more than the 400 kept. Each
  // folder name stays at 200 because file systems commonly stop at 255, and a longer one would
  // bring a different error.
  Error missing = MakeProxy({}, tools_, longName, info, target.string(), 144, 24, nullptr);
  ASSERT_TRUE(missing);
  const std::string prefix = "proxy encode failed: ";
  ASSERT_THAT(missing.Message(), ::testing::StartsWith(prefix));
  std::string tail = missing.Message().substr(prefix.size());
  EXPECT_EQ(tail.size(), 400u);
  EXPECT_THAT(tail, ::testing::EndsWith("missing.mp4: No such file or directory"));
  EXPECT_FALSE(fs::exists(Part(target)));
}

TEST_F(MakeProxyTest, LeftoverPartFileIsRemovedFirst) {
  ClipSpec spec;
  spec.Shots = {0.5};
  fs::path source = Clip("source.mp4", spec);
  MediaInfo info = ProbeOf(source);
  fs::path target = dir_ / "proxy.mp4";

  // A link left under the temporary name would make FFmpeg write through it.
  fs::path victim = dir_ / "elsewhere.txt";
  test::WriteFile(victim, "keep me");
  fs::create_symlink(victim, Part(target));

  Error err = MakeProxy({}, tools_, source.string(), info, target.string(), 144, 24, nullptr);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(test::ReadFile(victim), "keep me");
  // The status of the link itself is asked for, since a plain exists() follows links and would
  // answer for the file behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Part(target))));
  EXPECT_EQ(Inspect(target).Height, 144);

  // A finished proxy already at the target is replaced.
  Error again = MakeProxy({}, tools_, source.string(), info, target.string(), 120, 24, nullptr);
  ASSERT_FALSE(again) << again.Message();
  EXPECT_EQ(Inspect(target).Height, 120);
}

TEST_F(MakeProxyTest, RenameFailureKeepsThePartFileForTheNextAttempt) {
  ClipSpec spec;
  spec.Shots = {0.5};
  fs::path source = Clip("source.mp4", spec);
  MediaInfo info = ProbeOf(source);
  fs::path target = dir_ / "proxy.mp4";
  // A file cannot be renamed over a folder, so the encode succeeds and only the last step fails.
  test::WriteFile(target / "in-the-way", "a folder under the target name");

  Error err = MakeProxy({}, tools_, source.string(), info, target.string(), 144, 24, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::Not(::testing::HasSubstr("proxy encode failed")));
  // The part file has to be a complete, readable proxy, not just be present.
  EXPECT_EQ(Inspect(Part(target)).Height, 144);

  fs::remove_all(target);
  // Asks for the same height as before, so the result is right whether the kept part file is used
  // or the clip is encoded again.
  Error retry = MakeProxy({}, tools_, source.string(), info, target.string(), 144, 24, nullptr);
  ASSERT_FALSE(retry) << retry.Message();
  EXPECT_FALSE(fs::exists(Part(target)));
  EXPECT_EQ(Inspect(target).Height, 144);
}

TEST_F(MakeProxyTest, MissingFFmpegGivesTheSystemsError) {
  ClipSpec spec;
  spec.Shots = {0.5};
  fs::path source = Clip("source.mp4", spec);
  fs::path target = dir_ / "proxy.mp4";
  // Covers an empty program name and a path where nothing exists. Probing still works in both
  // rounds because ProbeOf uses the fixture's own tools, so the error can only come from starting
  // the encoder.
  for (const std::string& program : {std::string(), (dir_ / "no-such-ffmpeg").string()}) {
    Tools tools{program, ""};
    Error err = MakeProxy({}, tools, source.string(), ProbeOf(source), target.string(), 144, 24, nullptr);
    ASSERT_TRUE(err) << "program '" << program << "'";
    EXPECT_THAT(err.Message(), ::testing::Not(::testing::HasSubstr("proxy encode failed")));
    EXPECT_FALSE(fs::exists(Part(target)));
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
}  // namespace torvan
