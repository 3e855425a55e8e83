/*
 * Tests how a clip is described and identified: its FFprobe facts, its source ID, and the search
 * for the FFmpeg programs. Real clips are made by FFmpeg in a temporary folder and read back
 * through Probe, which covers the path from process to result. Rules that depend on what FFprobe
 * prints are tested by passing hand-written JSON to ProbeOutput, with no process run. Source IDs
 * are compared after changing one input at a time, with the file's time set again after a rewrite
 * because it is part of the ID. The real-clip tests need ffmpeg and ffprobe on the search path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "core/media/probe.h"
#include "core/platform/platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;

Tools SystemTools() {
  return {platform::FindOnSearchPath("ffmpeg").string(), platform::FindOnSearchPath("ffprobe").string()};
}

// Runs ffmpeg with the given arguments (quietly, overwriting) and expects success.
void FFmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error", "-y"});
  auto r = platform::RunProcess({}, {SystemTools().FFmpeg, args, {}, {}});
  // ASSERT_TRUE leaves just this helper, not the test that called it, so after a failure here the
  // caller goes on to its next step. Ok covers running the process; the exit code is FFmpeg's own
  // verdict and is checked apart.
  ASSERT_TRUE(r.Ok()) << r.Err().Message();
  ASSERT_EQ(r->ExitCode, 0) << r->StderrTail;
}

// Drawn by FFmpeg's own sources, so no media files need to be stored. 160x120 differs from the
// 64x64 cover picture, which lets the tests tell by size which stream was chosen.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=1"};
const std::vector<std::string> kTone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Probe, RealClips) {
  test::TempDir dir;
  Tools tools = SystemTools();
  ASSERT_FALSE(tools.FFprobe.empty());
  FFmpeg({"-f", "lavfi", "-i", "color=red:size=64x64:d=1", "-frames:v", "1", (dir / "cover.png").string()});

  // A cover picture beside real video, creation time and maker tags.
  FFmpeg(Join({kVideo, kTone,
               {"-i", (dir / "cover.png").string(), "-map", "2", "-map", "0", "-map", "1", "-c:v:0", "mjpeg",
                "-c:v:1", "libx264", "-disposition:v:0", "attached_pic", "-ac", "2", "-metadata",
                "creation_time=2023-06-01T16:03:22.000000+02:00", "-metadata", "make=Canon", "-metadata",
                "model= EOS R5 ", "-movflags", "use_metadata_tags", (dir / "cover.mp4").string()}}));
  // Input 2, the cover, is mapped first, so it is video stream 0. Width 160 and h264 below show
  // that Probe passed over it for its attached_pic mark, although it comes first.
  auto cover = Probe({}, tools, (dir / "cover.mp4").string());
  ASSERT_TRUE(cover.Ok()) << cover.Err().Message();
  EXPECT_EQ(cover->Width, 160);
  EXPECT_EQ(cover->Height, 120);
  EXPECT_EQ(cover->Codec, "h264");
  EXPECT_EQ(cover->FrameRateNum, 25);
  EXPECT_EQ(cover->FrameRateDen, 1);
  EXPECT_TRUE(cover->HasAudio);
  EXPECT_EQ(cover->AudioChannels, 2);
  // The time is turned into UTC and loses its fraction: 16:03:22 at +02:00 is 14:03:22.
  EXPECT_EQ(cover->CreatedAt, "2023-06-01 14:03:22");
  EXPECT_EQ(cover->Make, "Canon");
  EXPECT_EQ(cover->Model, "EOS R5");
  EXPECT_NEAR(cover->Duration, 1.0, 0.1);

  // Two real video streams: the first is chosen. A timecode on a data stream counts.
  FFmpeg(Join({{"-loop", "1", "-t", "1", "-i", (dir / "cover.png").string()}, kVideo,
               {"-map", "0", "-map", "1", "-c:v:0", "mjpeg", "-c:v:1", "libx264", (dir / "two.mkv").string()}}));
  // Neither stream is marked as a cover here, so place decides: the looped 64-pixel picture comes
  // first and wins over the 160-pixel video.
  auto two = Probe({}, tools, (dir / "two.mkv").string());
  ASSERT_TRUE(two.Ok()) << two.Err().Message();
  EXPECT_EQ(two->Width, 64);
  EXPECT_EQ(two->Codec, "mjpeg");
  EXPECT_FALSE(two->HasAudio);

  FFmpeg(Join({kVideo, {"-c:v", "libx264", "-timecode", "01:02:03:04", (dir / "tc.mov").string()}}));
  auto tc = Probe({}, tools, (dir / "tc.mov").string());
  ASSERT_TRUE(tc.Ok()) << tc.Err().Message();
  EXPECT_EQ(tc->Timecode, "01:02:03:04");
  // What a clip lacks is not an error: no creation time was given and there is no sound, so the
  // fields are empty and 0.
  EXPECT_EQ(tc->CreatedAt, "");
  EXPECT_EQ(tc->AudioChannels, 0);

  // Failures.
  FFmpeg(Join({kTone, {(dir / "tone.m4a").string()}}));
  // A bare H.264 stream has no container to hold a length, so it has a picture but fails on its
  // duration.
  FFmpeg(Join({kVideo, {"-c:v", "libx264", "-f", "h264", (dir / "raw.h264").string()}}));
  test::WriteFile(dir / "text.mov", "not a video");
  struct Case {
    std::string file, message;
  };
  // The messages name the file without its folder. A file that isn't there and one that isn't
  // video read the same, while a sound file gets its own message because it could be read.
  for (const auto& c : std::vector<Case>{{"tone.m4a", "tone.m4a has no picture"},
                                         {"raw.h264", "raw.h264 has no readable duration"},
                                         {"text.mov", "could not read text.mov as video"},
                                         {"missing.mov", "could not read missing.mov as video"}}) {
    auto r = Probe({}, tools, (dir / c.file).string());
    ASSERT_FALSE(r.Ok()) << c.file;
    EXPECT_EQ(r.Err().Message(), c.message);
  }
  // The stop is requested before Probe starts, on a clip that was read without trouble above, so
  // the stop is what makes it fail. It is reported like an unreadable file.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(Probe(stopped.get_token(), tools, (dir / "tc.mov").string()).Err().Message(),
            "could not read tc.mov as video");
}

// FFprobe output for the rules that real encoders can't easily produce.
std::string Output(const std::string& streams, const std::string& format) {
  // The streams text is a comma-separated list of objects, the format text the bare members of one
  // object; an empty format gives {}.
  return R"({"streams": [)" + streams + R"(], "format": {)" + format + "}}";
}

TEST(Probe, OutputRules) {
  const std::string dur = R"("duration": "10.0")";
  auto video = [](const std::string& extra) {
    return R"({"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080)" + extra + "}";
  };
  auto rate = [&](const std::string& r, const std::string& avg) {
    auto info = ProbeOutput(
        Output(video(R"(, "r_frame_rate": ")" + r + R"(", "avg_frame_rate": ")" + avg + R"(")"), dur), "c.mp4");
    EXPECT_TRUE(info.Ok());
    return std::make_pair(info->FrameRateNum, info->FrameRateDen);
  };
  // r_frame_rate comes first, but 240 beside an average of 24 gives way to the average, while 200
  // doesn't. 0/0 is unknown and leaves the other rate to stand; with two unknowns the result is 0
  // and 0, not an error.
  EXPECT_EQ(rate("240/1", "24/1"), std::make_pair(24, 1));
  EXPECT_EQ(rate("200/1", "24/1"), std::make_pair(200, 1));
  EXPECT_EQ(rate("0/0", "25/1"), std::make_pair(25, 1));
  EXPECT_EQ(rate("25/1", "0/0"), std::make_pair(25, 1));
  EXPECT_EQ(rate("0/0", "0/0"), std::make_pair(0, 0));

  // A cover picture first: the second stream is used, and the cover's tags are not.
  auto cover = ProbeOutput(
      Output(R"({"codec_type": "video", "codec_name": "mjpeg", "width": 600, "disposition": {"attached_pic": 1},
                 "tags": {"timecode": "09:00:00:00"}},)" +
                 video(R"(, "tags": {"TimeCode": "01:00:00.12"})"),
             R"("duration": "N/A")" + std::string(R"(, "tags": {"MAKE": "  ", "manufacturer": "Sony"})")),
      "c.mp4");
  ASSERT_FALSE(cover.Ok());  // no duration anywhere
  EXPECT_EQ(cover.Err().Message(), "c.mp4 has no readable duration");

  struct Case {
    const char* name;
    std::string streams, format;
    std::string timecode, make;
    double duration;
    int width;
  };
  // Its width and timecode differ from the first video's, so if this stream were used the result
  // would show 3840 or 05:00:00:00.
  const std::string second = R"({"codec_type": "video", "codec_name": "hevc", "width": 3840,
                                 "tags": {"timecode": "05:00:00:00"}})";
  // A timecode can come from the chosen video, a data stream or the format. Malformed ones are
  // passed over: 1:00:00:00 has a one-digit hour and 01:00:00:00:00 has five parts. Tag names
  // match in either case, a blank MAKE falls through to manufacturer, and the stream's 12.5 s is
  // used where the format says N/A.
  for (const auto& c : std::vector<Case>{
           {"cover then video",
            R"({"codec_type": "video", "width": 600, "disposition": {"attached_pic": 1}, "tags": {"timecode": "09:00:00:00"}},)" +
                video(R"(, "duration": "12.5", "tags": {"TimeCode": "01:00:00.12"})"),
            R"("duration": "N/A", "tags": {"MAKE": "  ", "manufacturer": "Sony"})", "01:00:00:12", "Sony", 12.5,
            1920},
           {"second real video ignored, data stream counts",
            video(R"(, "tags": {"timecode": "1:00:00:00"})") + "," + second +
                R"(, {"codec_type": "data", "tags": {"timecode": "01:00:00;00"}})",
            dur, "01:00:00;00", "", 10, 1920},
           {"bad stream timecodes fall back to the format",
            video(R"(, "tags": {"timecode": "01:00:00:00:00"})"),
            dur + R"(, "tags": {"timecode": "02:00:00:00", "com.apple.quicktime.make": "Apple"})", "02:00:00:00",
            "Apple", 10, 1920},
       }) {
    auto r = ProbeOutput(Output(c.streams, c.format), "c.mp4");
    ASSERT_TRUE(r.Ok()) << c.name << ": " << r.Err().Message();
    EXPECT_EQ(r->Timecode, c.timecode) << c.name;
    EXPECT_EQ(r->Make, c.make) << c.name;
    EXPECT_EQ(r->Duration, c.duration) << c.name;
    EXPECT_EQ(r->Width, c.width) << c.name;
  }

  EXPECT_EQ(ProbeOutput(Output(R"({"codec_type": "audio", "channels": 2})", dur), "a.wav").Err().Message(),
            "a.wav has no picture");
  EXPECT_FALSE(ProbeOutput("not json", "x.mov").Ok());
  auto created = [&](const std::string& value) {
    return ProbeOutput(Output(video(""), dur + R"(, "tags": {"creation_time": ")" + value + R"("})"), "c.mp4")
        ->CreatedAt;
  };
  EXPECT_EQ(created("2023-06-01T16:03:22.000000+02:00"), "2023-06-01 14:03:22");
  // Colons in the date make it unreadable; the clip is still accepted, with no creation time.
  EXPECT_EQ(created("2023:06:01 16:03:22"), "");
}

// The picture's own length and the sound's rate, beside the file's length:
// FFmpeg's clip with sound that runs on past its picture, and the rules for
// what FFprobe may leave out.
TEST(Probe, PictureLengthAndSoundRate) {
  test::TempDir dir;
  Tools tools = SystemTools();
  FFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001,trim=end_frame=360", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100:duration=12.4", "-c:v", "libx264", "-c:a", "aac",
          "-ar", "44100", "-timecode", "10:00:00;00", (dir / "tail.mp4").string()});
  auto tail = Probe({}, tools, (dir / "tail.mp4").string());
  ASSERT_TRUE(tail.Ok()) << tail.Err().Message();
  EXPECT_GT(tail->Duration, 12.3);  // the file's, as before
  EXPECT_EQ(tail->VideoFrames, 360);
  // 360 frames at 30000/1001 a second last 360 * 1001 / 30000 = 12.012 s, while the sound runs to
  // about 12.4 s. The two lengths must stay apart, or the sound's end would be taken for the
  // picture's.
  EXPECT_NEAR(tail->VideoDuration, 12.012, 0.001);
  EXPECT_EQ(tail->AudioRate, 44100);
  EXPECT_EQ(tail->Timecode, "10:00:00;00");

  struct Case {
    const char* name;
    std::string streams;
    int64_t frames;
    double videoDuration;
    int audioRate;
    const char* timecode;
  };
  const std::string dur = R"("duration": "10.0")";
  // 0 stands for unknown: N/A, a negative count and 48k give it, the last not being read as 48.
  // With several sounds the rate goes with the most channels, here 6 at 96000, and not with the
  // first. The "." becomes ";" at 30000/1001 and 60000/1001, where drop-frame counting is in use,
  // and ":" at 24000/1001.
  for (const auto& c : std::vector<Case>{
           {"all given",
            R"({"codec_type": "video", "nb_frames": "250", "duration": "10.000000", "r_frame_rate": "25/1"},
               {"codec_type": "audio", "channels": 2, "sample_rate": "48000"})",
            250, 10, 48000, ""},
           {"none given (a stream of a Matroska file)",
            R"({"codec_type": "video", "nb_frames": "N/A", "r_frame_rate": "25/1"}, {"codec_type": "audio", "channels": 1})",
            0, 0, 0, ""},
           {"the rate of the sound with the most channels",
            R"({"codec_type": "video"}, {"codec_type": "audio", "channels": 1, "sample_rate": "32000"},
               {"codec_type": "audio", "channels": 6, "sample_rate": "96000"},
               {"codec_type": "audio", "channels": 2, "sample_rate": "44100"})",
            0, 0, 96000, ""},
           {"\".\" before the frames at 29.97 is drop-frame",
            R"({"codec_type": "video", "r_frame_rate": "30000/1001", "tags": {"timecode": "10:00:00.02"}})", 0, 0, 0,
            "10:00:00;02"},
           {"\".\" at 59.94 likewise", R"({"codec_type": "video", "r_frame_rate": "60000/1001", "tags": {"timecode": "10:00:00.02"}})",
            0, 0, 0, "10:00:00;02"},
           {"\".\" at a rate that drops nothing is a colon",
            R"({"codec_type": "video", "r_frame_rate": "24000/1001", "tags": {"timecode": "10:00:00.02"}})", 0, 0, 0,
            "10:00:00:02"},
           {"negative and broken counts are unknown",
            R"({"codec_type": "video", "nb_frames": "-3", "duration": "-1.5"}, {"codec_type": "audio", "sample_rate": "48k"})",
            0, 0, 0, ""},
       }) {
    auto r = ProbeOutput(Output(c.streams, dur), "c.mp4");
    ASSERT_TRUE(r.Ok()) << c.name << ": " << r.Err().Message();
    EXPECT_EQ(r->VideoFrames, c.frames) << c.name;
    EXPECT_EQ(r->VideoDuration, c.videoDuration) << c.name;
    EXPECT_EQ(r->AudioRate, c.audioRate) << c.name;
    EXPECT_EQ(r->Timecode, c.timecode) << c.name;
  }

  // Kept in the queue file; a file written before they were kept reads them
  // as unknown.
  const nlohmann::json saved = nlohmann::json::parse(ToJSON(*tail).dump());
  EXPECT_EQ(MediaInfoFromJSON(saved), *tail);
  nlohmann::json old = saved;
  for (const char* key : {"video_frames", "video_duration", "audio_rate"}) old.erase(key);
  // The expected value is a copy with just these three fields at 0, so a reader that failed on a
  // missing key or lost another field would be caught.
  MediaInfo before = *tail;
  before.VideoFrames = 0;
  before.VideoDuration = 0;
  before.AudioRate = 0;
  EXPECT_EQ(MediaInfoFromJSON(old), before);
}

// What the footage check reads from FFprobe: the sound streams, rates that
// differ, interlacing and still pictures; a file with no picture is known by
// its error's identity.
TEST(Probe, FootageCheckFacts) {
  const std::string dur = R"("duration": "10.0")";
  struct Case {
    const char* name;
    std::string streams;
    std::string format;
    int audioStreams;
    bool variable, interlaced, still;
  };
  const std::string stereo = R"({"codec_type": "audio", "channels": 2})";
  const std::string mono = R"({"codec_type": "audio", "channels": 1})";
  // Rates count as variable when they truly differ: 30 against 59/3 (19.67) does, 30 against
  // 8640000/287999 (30.0001) doesn't. Twice the average is a field rate when the picture is
  // interlaced, as 50 against 25 with tt, and so isn't variable. A still is known by a count of
  // one frame, by the still_image mark or by an image format such as png_pipe; a missing frame
  // count alone, as in the bb row, doesn't make one.
  for (const auto& c : std::vector<Case>{
           {"a camera clip", R"({"codec_type": "video", "r_frame_rate": "25/1", "avg_frame_rate": "25/1",
                                 "field_order": "progressive", "nb_frames": "250"}, )" + stereo, dur, 1, false,
            false, false},
           {"a phone's variable rate", R"({"codec_type": "video", "r_frame_rate": "30/1", "avg_frame_rate": "59/3"})",
            dur, 0, true, false, false},
           {"a time base for a rate (Matroska)",
            R"({"codec_type": "video", "r_frame_rate": "1000/1", "avg_frame_rate": "30/1"})", dur, 0, true, false,
            false},
           {"rounding is not a variable rate",
            R"({"codec_type": "video", "r_frame_rate": "30/1", "avg_frame_rate": "8640000/287999"})", dur, 0, false,
            false, false},
           {"an unknown average is not a variable rate",
            R"({"codec_type": "video", "r_frame_rate": "25/1", "avg_frame_rate": "0/0"})", dur, 0, false, false,
            false},
           {"interlaced, its rate counting fields",
            R"({"codec_type": "video", "r_frame_rate": "50/1", "avg_frame_rate": "25/1", "field_order": "tt"})",
            dur, 0, false, true, false},
           {"bottom field first", R"({"codec_type": "video", "field_order": "bb"})", dur, 0, false, true, false},
           {"field order unknown", R"({"codec_type": "video", "field_order": "unknown"})", dur, 0, false, false,
            false},
           {"four mono tracks", R"({"codec_type": "video"}, )" + mono + ", " + mono + ", " + mono + ", " + mono, dur, 4,
            false, false, false},
           {"one frame", R"({"codec_type": "video", "nb_frames": "1"})", dur, 0, false, false, true},
           {"a still-image stream", R"({"codec_type": "video", "disposition": {"still_image": 1}})", dur, 0, false,
            false, true},
           {"an image file", R"({"codec_type": "video"})", dur + R"(, "format_name": "png_pipe")", 0, false, false,
            true},
           {"a cover before the picture: the picture's facts",
            R"({"codec_type": "video", "nb_frames": "1", "field_order": "tt", "disposition": {"attached_pic": 1}},
               {"codec_type": "video", "nb_frames": "300", "r_frame_rate": "30/1", "avg_frame_rate": "30/1"})",
            dur, 0, false, false, false},
       }) {
    auto r = ProbeOutput(Output(c.streams, c.format), "c.mp4");
    ASSERT_TRUE(r.Ok()) << c.name << ": " << r.Err().Message();
    EXPECT_EQ(r->AudioStreams, c.audioStreams) << c.name;
    EXPECT_EQ(r->VariableRate, c.variable) << c.name;
    EXPECT_EQ(r->Interlaced, c.interlaced) << c.name;
    EXPECT_EQ(r->StillPicture, c.still) << c.name;
  }

  // Cover art doesn't count as a picture: sound with a cover fails just like plain sound.
  for (const std::string& streams :
       {std::string(R"({"codec_type": "audio", "channels": 2})"),
        std::string(R"({"codec_type": "video", "disposition": {"attached_pic": 1}}, {"codec_type": "audio"})")}) {
    const Error err = ProbeOutput(Output(streams, dur), "a.m4a").Err();
    EXPECT_EQ(err.Message(), "a.m4a has no picture");
    EXPECT_TRUE(Is(err, ErrNoPicture()));
  }
  // A video stream without a duration is a failure too, but it must not carry ErrNoPicture, or a
  // caller would take it for a file with sound alone.
  EXPECT_FALSE(Is(ProbeOutput(Output(R"({"codec_type": "video"})", ""), "a.mp4").Err(), ErrNoPicture()));
}

TEST(Probe, ParseRate) {
  struct Case {
    std::string text;
    std::pair<int, int> want;
  };
  // Two positive whole numbers are wanted. Otherwise both parts are 0, so 25/x doesn't leave a 25
  // behind and an unknown rate can be told by either part.
  for (const auto& c : std::vector<Case>{{"25/1", {25, 1}},
                                         {"30000/1001", {30000, 1001}},
                                         {"0/0", {0, 0}},
                                         {"25", {0, 0}},
                                         {"25/0", {0, 0}},
                                         {"25/x", {0, 0}},
                                         {"-25/1", {0, 0}},
                                         {"25/1/2", {0, 0}},
                                         {"", {0, 0}}}) {
    EXPECT_EQ(parseRate(c.text), c.want) << c.text;
  }
}

TEST(SourceID, StableForTheSameFileAndChangesWithItsIdentity) {
  test::TempDir dir;
  const fs::path file = dir / "C0001.MP4";
  // One MiB more than the 4 MiB that are hashed, so there are bytes on both sides of the limit to
  // change.
  std::string bytes(5 * 1024 * 1024, 'x');
  test::WriteFile(file, bytes);
  // A fixed time to set again after a rewrite; writing changes the modification time, which by
  // itself would change the ID.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(file, when);

  auto id = [&](const std::string& label, const std::string& rel) {
    auto r = SourceID(file.string(), label, rel);
    EXPECT_TRUE(r.Ok()) << r.Err().Message();
    return r.Ok() ? *r : std::string();
  };
  const std::string base = id("Card É", "PRIVATE\\M4ROOT\\CLIP\\C0001.MP4");
  ASSERT_EQ(base.size(), 40u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Case and the kind of slash don't count, so the same clip gives one ID however its label and
  // path were written down.
  EXPECT_EQ(id("CARD é", "private/m4root/clip/c0001.mp4"), base);
  EXPECT_NE(id("Card É", "PRIVATE/M4ROOT/CLIP/C0002.MP4"), base);
  EXPECT_NE(id("Card F", "PRIVATE/M4ROOT/CLIP/C0001.MP4"), base);

  // Bytes past the first 4 MiB don't count; bytes inside it do.
  std::string later = bytes;
  // Index 4194314 lies beyond the last hashed index, 4194303.
  later[4 * 1024 * 1024 + 10] = 'y';
  test::WriteFile(file, later);
  fs::last_write_time(file, when);
  EXPECT_EQ(id("Card É", "PRIVATE/M4ROOT/CLIP/C0001.MP4"), base);
  std::string early = bytes;
  early[100] = 'y';
  test::WriteFile(file, early);
  fs::last_write_time(file, when);
  EXPECT_NE(id("Card É", "PRIVATE/M4ROOT/CLIP/C0001.MP4"), base);
  test::WriteFile(file, bytes);
  fs::last_write_time(file, when + std::chrono::seconds(5));
  EXPECT_NE(id("Card É", "PRIVATE/M4ROOT/CLIP/C0001.MP4"), base);
  // The added byte lies past the hashed part, so the new ID shows that the size is counted on its
  // own.
  test::WriteFile(file, bytes + "z");
  fs::last_write_time(file, when);
  EXPECT_NE(id("Card É", "PRIVATE/M4ROOT/CLIP/C0001.MP4"), base);

  // Short and empty files are hashed whole; a missing file is an error.
  test::WriteFile(dir / "empty.mov", "");
  EXPECT_TRUE(SourceID((dir / "empty.mov").string(), "", "empty.mov").Ok());
  EXPECT_FALSE(SourceID((dir / "gone.mov").string(), "", "gone.mov").Ok());
}

// Every character is lower-cased on its own, as discovery does, whatever
// stands around it: no final sigma, no dot added to "İ".
TEST(SourceID, EachCharacterLowerCasedOnItsOwn) {
  // A capital sigma gives σ even at the end of a word, while a ς already there stays. A byte that
  // isn't UTF-8 becomes U+FFFD; that literal is split after \xFF because the B would be read as
  // one more hex digit.
  const struct {
    std::string text, lower;
  } table[] = {
      {"ΟΔΟΣ", "οδοσ"},
      {"ΟΔΟΣ ΣΟΦΙΑΣ", "οδοσ σοφιασ"},
      {"οδος", "οδος"},
      {"Σ", "σ"},
      {"İSTANBUL", "istanbul"},
      {"Card É", "card é"},
      {"\u212A", "k"},  // the Kelvin sign
      {"\u1E9E", "\u00DF"},
      {"A\xFF" "B", "a\uFFFDb"},
  };
  for (const auto& row : table) EXPECT_EQ(LowerUnicode(row.text), row.lower) << row.text;

  test::TempDir dir;
  test::WriteFile(dir / "a.mov", "abc");
  auto id = [&](const std::string& label, const std::string& rel) {
    auto r = SourceID((dir / "a.mov").string(), label, rel);
    EXPECT_TRUE(r.Ok()) << r.Err().Message();
    return r.Ok() ? *r : std::string();
  };
  // The first and third pairs match because both sides lower to the same characters. ς and σ
  // remain different, and so do a plain i and an i followed by U+0307, as the text isn't
  // normalised.
  const struct {
    std::string label, rel, otherLabel, otherRel;
    bool same;
  } ids[] = {
      {"ΟΔΟΣ", "ΟΔΟΣ/A.MOV", "οδοσ", "οδοσ/a.mov", true},
      {"ΟΔΟΣ", "A.MOV", "οδος", "a.mov", false},
      {"İZMİR", "İ/A.MOV", "izmir", "i/a.mov", true},
      {"İZMİR", "A.MOV", "i\u0307zmi\u0307r", "a.mov", false},
  };
  for (const auto& row : ids) {
    EXPECT_EQ(id(row.label, row.rel) == id(row.otherLabel, row.otherRel), row.same) << row.label << " " << row.rel;
  }
}

// A file that can't be examined or opened gives the system's own error; the
// caller adds the file's name.
TEST(SourceID, FailuresCarryTheSystemsError) {
  test::TempDir dir;
  fs::create_directories(dir / "folder.mov");
  // The folder exists but has no bytes to hash. On POSIX systems opening one for reading can
  // succeed, so a failed open is not enough to catch it.
  const struct {
    fs::path path;
    std::errc code;
  } cases[] = {
      {dir / "gone.mov", std::errc::no_such_file_or_directory},
      {dir / "folder.mov", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    auto r = SourceID(c.path.string(), "", c.path.filename().string());
    ASSERT_FALSE(r.Ok()) << c.path;
    EXPECT_EQ(r.Err().Message(), std::make_error_code(c.code).message()) << c.path;
  }
}

TEST(SourceID, KnownDigest) {
  // The identity is stored and sent to the service, so its recipe must not drift.
  test::TempDir dir;
  test::WriteFile(dir / "a.mov", "abc");
  // The recipe counts seconds from 1970, but the file clock may have another epoch, so the system
  // time is converted first.
  fs::last_write_time(dir / "a.mov", std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  // sha1("torvan-source-v1|card|d/a.mov|3|1700000000|abc")
  EXPECT_EQ(*SourceID((dir / "a.mov").string(), "CARD", "D\\A.mov"), "3d7cd5148adf427f1187ba04f8f5495a9b1fad41");
}

TEST(FindTools, SearchOrderAndMissingTools) {
  test::TempDir dir;
  auto exe = [](const fs::path& p) {
    test::WriteFile(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
  };
  // One program sits in the ffmpeg folder and the other directly in the app folder, so both places
  // have to be searched.
  exe(dir / "app" / "ffmpeg" / "ffmpeg");
  exe(dir / "app" / "ffprobe");
  // Replacing PATH keeps the machine's own FFmpeg out. The bin folder isn't made until later, so
  // the first search can find nothing there.
  test::ScopedEnv path("PATH", (dir / "bin").string());
  auto [found, err] = FindToolsIn(dir / "app");
  EXPECT_FALSE(err);
  EXPECT_EQ(found.FFmpeg, (dir / "app" / "ffmpeg" / "ffmpeg").string());
  EXPECT_EQ(found.FFprobe, (dir / "app" / "ffprobe").string());

  // A folder named like the program is not the program.
  exe(dir / "bin" / "ffprobe");
  fs::create_directories(dir / "other" / "ffmpeg");
  // What was found is returned together with the error, so a caller can tell which program is
  // missing. ffprobe comes from PATH here, as this app folder has none.
  auto [some, someErr] = FindToolsIn(dir / "other");
  EXPECT_EQ(some.FFmpeg, "");
  EXPECT_EQ(some.FFprobe, (dir / "bin" / "ffprobe").string());
  EXPECT_EQ(someErr.Message(), "FFmpeg is missing from this installation \xE2\x80\x94 reinstall the app");
}

// The message when a program is missing keeps FindTools' error as its first
// sentence, then says which were not found, where they were looked for and
// what to do.
TEST(FindTools, MissingToolsTextNamesTheFolderAndWhatToDo) {
  const std::string exe = platform::ExecutableSuffix();
  const fs::path app = fs::path("C:") / "Programs" / "Torvan Dedud Cut";
  const std::string folder = (app / "ffmpeg").string();
  const Error err = NewError("FFmpeg is missing from this installation \xE2\x80\x94 reinstall the app");
  struct Case {
    Tools found;
    std::string missing;
  };
  // An empty path marks a program as missing. The verb follows the count: "were" for two, "was"
  // for one.
  const Case cases[] = {
      {{"", ""}, "ffmpeg" + exe + " and ffprobe" + exe + " were not found in " + folder},
      {{"", "/x/ffprobe"}, "ffmpeg" + exe + " was not found in " + folder},
      {{"/x/ffmpeg", ""}, "ffprobe" + exe + " was not found in " + folder},
  };
  for (const Case& c : cases) {
    const std::string text = MissingToolsText(err, c.found, app);
    SCOPED_TRACE(text);
    // rfind with position 0 looks at the start alone, so this checks that the text begins with the
    // error and a full stop.
    EXPECT_EQ(text.rfind("FFmpeg is missing from this installation \xE2\x80\x94 reinstall the app. ", 0), 0u);
    EXPECT_NE(text.find(c.missing), std::string::npos);
    EXPECT_NE(text.find("Run the Torvan Dedud Cut installer again"), std::string::npos);
    // The advice names both programs even when one of them was found.
    EXPECT_NE(text.find("copy ffmpeg" + exe + " and ffprobe" + exe + " into " + folder), std::string::npos);
  }
}

}  // namespace
}  // namespace torvan
