// The footage check through a clip's local stages: clips made here with the
// real FFmpeg, each with one thing worth telling (and one with nothing), are
// probed, turned into proxies and analysed, and each ends with its notes kept
// in the queue file.
#include <gtest/gtest.h>

#include "core/footage/notes.h"
#include "pipeline/rig.h"
#include "support/clips.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using test::Rig;

// Runs the clip's stages up to "analysed" (or its first failure) and returns
// its record as the queue file holds it, with the error the stages gave.
std::pair<Item, Error> Checked(Rig& rig, const fs::path& clip, int n) {
  Item it;
  it.ID = test::HexID(n);
  it.ProductionID = 42;
  it.Path = PathText(clip);
  it.RelPath = clip.filename().string();
  it.Size = static_cast<int64_t>(fs::file_size(clip));
  auto live = rig.Add(it);
  std::stop_source stop;
  rig.p->OnChange = [&] {
    if (rig.At(rig.q->Snapshot().size() - 1).Stage == stage::kAnalysed) stop.request_stop();
  };
  Error err = ProcessorAccess{*rig.p}.process(stop.get_token(), *live);
  rig.p->OnChange = nullptr;
  if (Is(err, ErrCancelled())) err = Error();
  return {rig.Reload()->Snapshot().back(), err};
}

TEST(FootageNotes, EachClipGetsTheNotesItsFootageCallsFor) {
  struct Case {
    const char* name;
    test::ClipSpec spec;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a clean clip", {}, {}},
      {"no sound", {.Audio = false}, {note::kNoSound}},
      {"silent sound", {.Sound = {{2, std::nullopt}}}, {note::kSilent}},
      {"four mono tracks", {.SoundTracks = 4, .TrackChannels = 1}, {note::kSoundTracks}},
      {"variable frame rate", {.VariableRate = true}, {note::kVariableRate}},
      {"interlaced", {.Interlaced = true}, {note::kInterlaced}},
      {"under a second", {.Shots = {0.6}}, {note::kShort}},
      {"no sound and under a second", {.Shots = {0.6}, .Audio = false}, {note::kNoSound, note::kShort}},
  };
  Rig rig;
  int n = 0;
  for (const Case& c : cases) {
    const fs::path clip = rig.dir / "card" / (std::string("C") + std::to_string(++n) + ".mp4");
    fs::create_directories(clip.parent_path());
    test::MakeClip(clip, c.spec);
    auto [got, err] = Checked(rig, clip, n);
    EXPECT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(got.Stage, stage::kAnalysed) << c.name;
    EXPECT_EQ(got.Notes, c.want) << c.name;
  }
  // What the row says of the four tracks names them.
  EXPECT_EQ(ClipNote(rig.Reload()->Snapshot()[3]), "4 sound tracks \xE2\x80\x94 only the first is sent");
}

// A file with no picture stream fails its probe as before, and the clip
// carries the note beside the error.
TEST(FootageNotes, AFileWithoutAPictureIsNotedBesideItsError) {
  Rig rig;
  const fs::path clip = rig.dir / "card" / "VOICE.mp4";
  fs::create_directories(clip.parent_path());
  test::MakeClip(clip, {.Video = false});
  auto [got, err] = Checked(rig, clip, 1);
  EXPECT_EQ(err.Message(), "VOICE.mp4 has no picture");
  EXPECT_EQ(got.Stage, stage::kQueued);
  EXPECT_EQ(got.Notes, std::vector<std::string>{note::kNoPicture});
}

}  // namespace
}  // namespace torvan
