// The demo's timelines as an editor reads them, from clips that FFmpeg makes
// here: 29.97 with drop-frame timecode and sound that runs on past the
// picture, 25 fps with 44.1 kHz sound, 23.976 without sound and under two
// seconds, in one package, named with spaces, "&" and letters beyond ASCII.
// The clips are read with the program's own probe and recorded with the demo
// as the program records them; the package comes back over HTTPS and its
// numbers are checked against a table, frame by frame.
#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "core/media/probe.h"
#include "core/platform/platform.h"
#include "core/roughcut/dedud_cut.h"
#include "core/roughcut/result_download.h"
#include "core/roughcut/result_package.h"
#include "demo/rig.h"
#include "demo/timelines.h"
#include "demo/timeline_numbers.h"
#include "support/clips.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kProd = 4242;

// A clip of `Frames` pictures at `Rate` (FFmpeg's form, "30000/1001") and,
// when SoundSeconds is above 0, a stereo tone of that length.
struct EdgeClip {
  std::string Name;
  std::string Rate;
  int Frames = 0;
  double SoundSeconds = 0;
  int SampleRate = 48000;
  std::string Timecode;
};

void Make(const fs::path& file, const EdgeClip& c) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                   "-f", "lavfi", "-i",
                                   "testsrc2=s=160x90:r=" + c.Rate + ",trim=end_frame=" + std::to_string(c.Frames)};
  if (c.SoundSeconds > 0) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=f=440:r=" + std::to_string(c.SampleRate) + ":d=" + std::to_string(c.SoundSeconds),
                             "-ac", "2", "-c:a", "aac", "-ar", std::to_string(c.SampleRate)});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (!c.Timecode.empty()) args.insert(args.end(), {"-timecode", c.Timecode});
  args.push_back(PathText(file));
  auto run = platform::RunProcess({}, {test::FFmpegPath(), args, {}, {}});
  ASSERT_TRUE(run.Ok()) << run.Err().Message();
  ASSERT_EQ(run->ExitCode, 0) << run->StderrTail;
}

// The camera details of a probed clip, as the program records them.
nlohmann::json Details(int64_t version, const fs::path& file, const MediaInfo& info, std::vector<double> cuts) {
  nlohmann::json shots = nlohmann::json::array();
  for (double at : cuts) shots.push_back({{"start", at}, {"end", at}, {"kind", "cut"}});
  return {{"version_id", version},
          {"source_id", std::string(40, static_cast<char>('a' + version))},
          {"original_filename", PathText(file.filename())},
          {"original_path", PathText(file)},
          {"card_label", "Card A"},
          {"original_size_bytes", static_cast<int64_t>(fs::file_size(file))},
          {"frame_rate_num", info.FrameRateNum},
          {"frame_rate_den", info.FrameRateDen},
          {"start_timecode", info.Timecode},
          {"duration_seconds", info.Duration},
          {"width_px", info.Width},
          {"height_px", info.Height},
          {"audio_channels", info.AudioChannels},
          {"sound_events", nlohmann::json::array()},
          {"shot_changes", shots},
          {"app_version", "Clipmere test"}};
}

struct Package {
  test::Fcp FinalCut, Resolve;
  test::Xm Premiere;
  std::vector<test::ScriptRow> Script;
};

// Records the clips with the demo, runs its rough cut to the end and reads
// back the saved package.
Package RoughCutOf(const std::vector<nlohmann::json>& details, const fs::path& dir) {
  test::DemoRig rig;
  auto client = rig.SignedIn();
  for (auto body : details) {
    if (Error err = client->SourceMeta(std::stop_token{}, kProd, body)) throw std::runtime_error(err.Message());
  }
  rig.clock->Advance(std::chrono::seconds(5));
  Brief brief;
  brief.Story = "Edges.";
  brief.TargetMinutes = 10;
  auto job = DedudCutStart(std::stop_token{}, *client, kProd, std::nullopt, brief);
  if (!job) throw std::runtime_error(job.Err().Message());
  rig.clock->Advance(std::chrono::seconds(70));
  Confirmation c;
  c.Title = "Edges";
  if (Error err = DedudCutConfirm(std::stop_token{}, *client, kProd, job->ID, c)) {
    throw std::runtime_error(err.Message());
  }
  rig.clock->Advance(std::chrono::seconds(70));
  const fs::path zip = dir / "result.zip";
  if (Error err = DownloadResult(std::stop_token{}, *client, zip)) throw std::runtime_error(err.Message());
  const Extraction got = ExtractResult(zip, dir / "saved");
  if (got.Err || got.Files.size() != 5) throw std::runtime_error("the package did not unpack");
  return {test::ReadFcp(test::ReadFile(got.Files[0])), test::ReadFcp(test::ReadFile(got.Files[1])),
          test::ReadXm(test::ReadFile(got.Files[2])), test::ReadScript(test::ReadFile(got.Files[3]))};
}

TEST(DemoTimelines, EdgeClipsPlaceFrameExact) {
  test::TempDir dir;
  const fs::path card = dir.Path() / "Card A";
  fs::create_directories(card);
  const std::vector<EdgeClip> clips = {
      // 12.012 s of picture, 12.4 s of sound, drop-frame timecode.
      {"Straße & Café 1.mp4", "30000/1001", 360, 12.4, 48000, "10:00:00;00"},
      {"B roll 25p.mov", "25", 50, 2.0, 44100, "00:59:59:00"},
      {"C 23.976 €.mp4", "24000/1001", 40, 0, 48000, "01:00:00:00"},
  };
  std::vector<nlohmann::json> details;
  const Tools tools{test::FFmpegPath().string(), test::FFprobePath().string()};
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const fs::path file = card / U8Path(clips[i].Name);
    Make(file, clips[i]);
    auto info = Probe({}, tools, PathText(file));
    ASSERT_TRUE(info) << info.Err().Message();
    details.push_back(Details(int64_t(i + 1), file, *info, i == 0 ? std::vector<double>{4.0} : std::vector<double>{}));
  }
  // What FFmpeg made: the sound runs on past the first clip's picture.
  EXPECT_GT(details[0]["duration_seconds"].get<double>(), 12.3);

  const Package p = RoughCutOf(details, dir.Path());

  // The table: each shot's place and length in the 29.97 sequence, its start
  // in its own clip's frames (start = timecode + in), its in-point on the
  // sequence's frames as the xmeml item holds it, and the AV script's
  // timecodes, which name the clip's frames nearest to the shot's ends.
  struct Row {
    const char* clip;
    int64_t offset, length;  // sequence frames
    int64_t start;           // the clip's frames
    int64_t in;              // sequence frames
    const char* tcIn;
    const char* tcOut;
  };
  const Row table[] = {
      {"Straße & Café 1", 0, 120, 1078920, 0, "10:00:00;00", "10:00:04;00"},
      {"Straße & Café 1", 120, 240, 1079040, 120, "10:00:04;00", "10:00:12;00"},
      // 50 frames at 25 are 59.94 at 29.97: rounding up would run past the
      // picture, and 59 of them end nearest the clip's 49th frame.
      {"B roll 25p", 360, 59, 89975, 0, "00:59:59:00", "01:00:00:24"},
      {"C 23.976 €", 419, 50, 86400, 0, "01:00:00:00", "01:00:01:16"},
  };
  struct Asset {
    const char* name;
    int64_t start, duration;  // the clip's frames
    const char* audioRate;
  };
  const Asset assets[] = {
      {"Straße & Café 1", 1078920, 360, "48000"}, {"B roll 25p", 89975, 50, "44100"}, {"C 23.976 €", 86400, 40, ""}};

  for (const test::Fcp* fcp : {&p.FinalCut, &p.Resolve}) {
    SCOPED_TRACE(fcp->Version);
    test::ExpectFrameExact(*fcp, p.Premiere, p.Script);
    EXPECT_EQ(fcp->Frame, (test::Fraction{1001, 30000}));
    EXPECT_EQ(fcp->TcFormat, "DF");
    EXPECT_EQ(test::FramesOf(fcp->Duration, fcp->Frame), 469);
    ASSERT_EQ(fcp->Clips.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
      SCOPED_TRACE(i + 1);
      const auto& c = fcp->Clips[i];
      const auto& a = fcp->Assets.at(c.Asset);
      EXPECT_EQ(a.Name, table[i].clip);
      EXPECT_EQ(test::FramesOf(c.Offset, fcp->Frame), table[i].offset);
      EXPECT_EQ(test::FramesOf(c.Duration, fcp->Frame), table[i].length);
      EXPECT_EQ(test::FramesOf(c.Start, a.Frame), table[i].start);
      EXPECT_EQ(c.TcFormat, i < 2 ? "DF" : "NDF");
    }
    ASSERT_EQ(fcp->Assets.size(), std::size(assets));
    for (const Asset& want : assets) {
      SCOPED_TRACE(want.name);
      bool seen = false;
      for (const auto& [id, a] : fcp->Assets) {
        if (a.Name != want.name) continue;
        seen = true;
        EXPECT_EQ(test::FramesOf(a.Start, a.Frame), want.start);
        EXPECT_EQ(test::FramesOf(a.Duration, a.Frame), want.duration);
        EXPECT_EQ(a.AudioRate, want.audioRate);
      }
      EXPECT_TRUE(seen);
    }
  }

  const test::Xm& xm = p.Premiere;
  EXPECT_EQ(xm.Timebase, 30);
  EXPECT_TRUE(xm.Ntsc);
  EXPECT_EQ(xm.DisplayFormat, "DF");
  EXPECT_EQ(xm.Timecode, "00:00:00;00");
  ASSERT_EQ(xm.Video.size(), 1u);
  ASSERT_EQ(xm.Video[0].Items.size(), std::size(table));
  const int64_t fileTimebases[] = {30, 30, 25, 24};
  for (std::size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(i + 1);
    const test::XmItem& v = xm.Video[0].Items[i];
    EXPECT_EQ(v.Start, table[i].offset);
    EXPECT_EQ(v.End, table[i].offset + table[i].length);
    EXPECT_EQ(v.In, table[i].in);
    EXPECT_EQ(v.Out, table[i].in + table[i].length);
    EXPECT_EQ(v.Timebase, 30) << "in and out on the sequence's frames";
    EXPECT_EQ(xm.Files.at(v.File).Timebase, fileTimebases[i]) << "the file at its own rate";
    // Picture and both channels linked, where there is sound.
    EXPECT_EQ(v.Links.size(), i < 3 ? 3u : 0u);
    EXPECT_EQ(p.Script[i].Clip + " " + p.Script[i].TimecodeIn + " " + p.Script[i].TimecodeOut,
              std::string(table[i].clip) + (i == 2 ? ".mov " : ".mp4 ") + table[i].tcIn + " " + table[i].tcOut);
  }
  const auto& fileA = xm.Files.at(xm.Video[0].Items[0].File);
  EXPECT_EQ(fileA.Timecode, "10:00:00;00");
  EXPECT_EQ(fileA.DisplayFormat, "DF");
  EXPECT_EQ(fileA.TimecodeFrame, 1078920);
  EXPECT_EQ(fileA.Duration, 360);
  EXPECT_EQ(fileA.SampleRate, 48000);
  const auto& fileB = xm.Files.at(xm.Video[0].Items[2].File);
  EXPECT_EQ(fileB.Timecode, "00:59:59:00");
  EXPECT_EQ(fileB.DisplayFormat, "NDF");
  EXPECT_EQ(fileB.SampleRate, 44100);
  EXPECT_EQ(fileB.Channels, 2);

  // Stereo on two mono tracks, left then right, each with the three shots
  // that have sound.
  EXPECT_EQ(xm.SampleRate, 48000);
  EXPECT_EQ(xm.OutputGroups, 2);
  ASSERT_EQ(xm.Audio.size(), 2u);
  for (int64_t t = 1; t <= 2; ++t) {
    SCOPED_TRACE("sound track " + std::to_string(t));
    const test::XmTrack& track = xm.Audio[static_cast<std::size_t>(t - 1)];
    EXPECT_EQ(track.Attributes.at("premiereTrackType"), "Stereo");
    EXPECT_EQ(track.Attributes.at("currentExplodedTrackIndex"), std::to_string(t - 1));
    EXPECT_EQ(track.OutputChannel, t);
    ASSERT_EQ(track.Items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(track.Items[i].SourceTrack, t);
      EXPECT_EQ(track.Items[i].Start, table[i].offset);
      EXPECT_EQ(track.Items[i].In, table[i].in);
      EXPECT_EQ(track.Items[i].Links.size(), 3u);
    }
  }
}

// Shots cut inside a 25 fps and a 23.976 fps clip, in a 29.97 sequence: each
// xmeml item holds the sequence's rate, its in and out on the sequence's
// frames as long as its place in the sequence and never past the picture,
// and the AV script names the same frames as the timelines.
TEST(DemoTimelines, OtherRatesOnTheSequencesFrames) {
  auto clip = [](const char* name, int64_t num, int64_t den, int64_t frames, const char* timecode,
                 int64_t channels) {
    demo::Camera c;
    c.SourceID = name;
    c.FileName = std::string(name) + ".mov";
    c.Path = "/footage/" + c.FileName;
    c.CardLabel = "Card A";
    c.RateNum = num;
    c.RateDen = den;
    c.PictureFrames = frames;
    c.Duration = double(frames) * double(den) / double(num);
    c.Timecode = timecode;
    c.AudioChannels = channels;
    return c;
  };
  demo::Film film;
  film.Title = "Rates";
  film.Clips = {clip("A 29.97", 30000, 1001, 90, "10:00:00;00", 2), clip("B 25", 25, 1, 100, "00:59:59:00", 2),
                clip("C 23.976", 24000, 1001, 60, "01:00:00:00", 0)};
  film.Shots = {{0, 0, 3.003, {}}, {1, 0, 1.52, {}}, {1, 1.52, 4.0, {}}, {2, 0, 1.3, {}}, {2, 1.3, 2.5025, {}}};

  struct Row {
    int64_t at, length;      // sequence frames
    int64_t in, out;         // the xmeml item's, sequence frames
    int64_t duration;        // the item's media, sequence frames
    int64_t fileTimebase;
    const char* tcIn;
    const char* tcOut;
  };
  const Row table[] = {
      {0, 90, 0, 90, 90, 30, "10:00:00;00", "10:00:03;00"},
      // 38 frames at 25 from the start: 45.55 sequence frames, 46.
      {90, 46, 0, 46, 119, 25, "00:59:59:00", "01:00:00:13"},
      // 62 frames would be 74.33, but from the 46th sequence frame only 73
      // fit in the 119.88 of the picture; they end nearest its 99th frame.
      {136, 73, 46, 119, 119, 25, "01:00:00:13", "01:00:02:24"},
      {209, 39, 0, 39, 75, 24, "01:00:00:00", "01:00:01:07"},
      {248, 36, 39, 75, 75, 24, "01:00:01:07", "01:00:02:12"},
  };

  const test::Fcp fcp = test::ReadFcp(demo::FinalCutTimeline(film));
  const test::Xm xm = test::ReadXm(demo::PremiereTimeline(film));
  const auto script = test::ReadScript(demo::AVScript(film));
  test::ExpectFrameExact(fcp, xm, script);
  EXPECT_EQ(xm.Timebase, 30);
  EXPECT_TRUE(xm.Ntsc);
  EXPECT_EQ(xm.Duration, 284);
  ASSERT_EQ(xm.Video.size(), 1u);
  ASSERT_EQ(xm.Video[0].Items.size(), std::size(table));
  ASSERT_EQ(script.size(), std::size(table));
  ASSERT_EQ(xm.Audio.size(), 2u);
  for (std::size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(i + 1);
    const Row& want = table[i];
    const test::XmItem& v = xm.Video[0].Items[i];
    EXPECT_EQ(v.Start, want.at);
    EXPECT_EQ(v.End, want.at + want.length);
    EXPECT_EQ(v.In, want.in);
    EXPECT_EQ(v.Out, want.out);
    EXPECT_EQ(v.Duration, want.duration);
    EXPECT_EQ(v.Timebase, 30);
    EXPECT_TRUE(v.Ntsc);
    EXPECT_EQ(xm.Files.at(v.File).Timebase, want.fileTimebase);
    EXPECT_EQ(script[i].TimecodeIn, want.tcIn);
    EXPECT_EQ(script[i].TimecodeOut, want.tcOut);
    // The sound of the shots that have it, on the same frames as the picture.
    if (i < 3) {
      for (const test::XmTrack& track : xm.Audio) {
        ASSERT_LT(i, track.Items.size());
        EXPECT_EQ(track.Items[i].In, want.in);
        EXPECT_EQ(track.Items[i].Out, want.out);
        EXPECT_EQ(track.Items[i].Timebase, 30);
      }
    }
  }
}

}  // namespace
}  // namespace torvan
