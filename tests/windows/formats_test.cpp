// The formats table: clips in each format that cameras, phones and recorders
// write, made on the build machine by its own FFmpeg (formats_fixture.sh),
// read and made into proxies by the app's probe and proxy code with the
// FFmpeg programs the installer ships, under Wine. Each proxy is checked for
// its picture size (upright for a turned phone clip), its frame count and its
// sound.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "core/media/probe.h"
#include "core/media/proxy.h"
#include "core/platform/platform.h"
#include "support/clips.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;

constexpr int kProxyHeight = 360;

struct Clip {
  std::string Name;
  int Width = 0, Height = 0;  // as stored
  int Frames = 0;             // in its one second
  int Channels = 0;           // 0: no sound
  int Rotation = 0;           // what its display matrix asks for
};

fs::path ClipFolder() {
  const char* dir = std::getenv("TORVAN_FORMATS_DIR");
  return dir ? fs::path(dir) : fs::path();
}

std::vector<Clip> ReadClips() {
  std::vector<Clip> clips;
  std::ifstream in(ClipFolder() / "clips.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    Clip c;
    if (row >> c.Name >> c.Width >> c.Height >> c.Frames >> c.Channels >> c.Rotation) clips.push_back(c);
  }
  return clips;
}

Tools WindowsTools() { return {test::FFmpegPath().string(), test::FFprobePath().string()}; }

// One number FFprobe prints for the first stream of a kind: "v" or "a".
std::string ProbeEntry(const fs::path& file, const char* stream, const char* entry, bool countFrames = false) {
  platform::ProcessOptions opts;
  opts.Program = test::FFprobePath();
  opts.Args = {"-v", "error", "-select_streams", std::string(stream) + ":0", "-show_entries",
               std::string("stream=") + entry, "-of", "default=nw=1:nk=1", file.string()};
  if (countFrames) opts.Args.insert(opts.Args.begin() + 2, "-count_frames");
  auto run = platform::RunProcess(std::stop_token(), opts);
  if (!run.Ok() || run->ExitCode != 0) return "";
  std::string out = run->Stdout;
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

class Formats : public testing::TestWithParam<Clip> {};

TEST(FormatsTable, HoldsEveryFormat) {
  // (formats_fixture.sh makes them; fewer means it stopped part way.)
  EXPECT_GE(ReadClips().size(), 29u) << "clips.txt in " << ClipFolder().string();
  const Tools tools = WindowsTools();
  EXPECT_FALSE(tools.FFmpeg.empty());
  EXPECT_FALSE(tools.FFprobe.empty());
}

TEST_P(Formats, ProbedAndMadeIntoAProxy) {
  const Clip& c = GetParam();
  const Tools tools = WindowsTools();
  ASSERT_FALSE(tools.FFprobe.empty() || tools.FFmpeg.empty()) << "ffmpeg.exe and ffprobe.exe on WINEPATH";
  const fs::path source = ClipFolder() / c.Name;

  auto info = Probe(std::stop_token(), tools, source.string());
  ASSERT_TRUE(info.Ok()) << info.Err().Message();
  EXPECT_TRUE(info->HasVideo);
  EXPECT_EQ(info->Width, c.Width);
  EXPECT_EQ(info->Height, c.Height);
  EXPECT_EQ(info->HasAudio, c.Channels > 0);
  EXPECT_EQ(info->AudioChannels, c.Channels);
  EXPECT_NEAR(info->Duration, 1.0, 0.1);

  test::TempDir dir;
  const fs::path proxy = dir / "proxy.mp4";
  double last = 0;
  Error err = MakeProxy(std::stop_token(), tools, source.string(), *info, proxy.string(), kProxyHeight, 23,
                        [&](double f) { last = f; });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(last, 0.5) << "progress was reported";

  // Upright: a clip turned by a quarter is shown with its sides swapped.
  const bool turned = c.Rotation % 180 != 0;
  const int shownW = turned ? c.Height : c.Width;
  const int shownH = turned ? c.Width : c.Height;
  const int height = proxyHeight(c.Height, kProxyHeight);
  // (scale=-2:height: the width to the nearest even number)
  const int width = static_cast<int>(std::lround(double(height) * shownW / (2.0 * shownH))) * 2;

  test::ClipFacts facts = test::Inspect(proxy);
  EXPECT_EQ(facts.VideoCodec, "h264");
  EXPECT_EQ(facts.PixFmt, "yuv420p");
  EXPECT_EQ(facts.Width, width);
  EXPECT_EQ(facts.Height, height);
  if (turned) {
    EXPECT_LT(facts.Width, facts.Height) << "the phone clip is upright";
  }

  // Every frame, and at most one repeated where the sound runs a little
  // longer than the picture (an MP3 encoder's delay in AVI).
  const int frames = std::atoi(ProbeEntry(proxy, "v", "nb_read_frames", true).c_str());
  EXPECT_GE(frames, c.Frames);
  EXPECT_LE(frames, c.Frames + 1);

  EXPECT_EQ(facts.HasAudio, c.Channels > 0);
  if (c.Channels > 0) {
    EXPECT_EQ(facts.AudioCodec, "aac");
    EXPECT_EQ(facts.AudioChannels, 2);
    EXPECT_EQ(facts.AudioRate, 48000);
    EXPECT_GT(std::atof(ProbeEntry(proxy, "a", "duration").c_str()), 0.9);
    EXPECT_GT(std::atoi(ProbeEntry(proxy, "a", "nb_read_frames", true).c_str()), 40);
  }
}

std::string ClipTestName(const testing::TestParamInfo<Clip>& param) {
  std::string name;
  for (char ch : param.param.Name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Clips, Formats, testing::ValuesIn(ReadClips()), ClipTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Formats);

}  // namespace
}  // namespace torvan
