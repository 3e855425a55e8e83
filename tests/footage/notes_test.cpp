// The footage check's rules: which notes a clip's technical data calls for,
// their order, and the words for the row, the summing line and the list.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/footage/notes.h"

namespace torvan {
namespace {

// The baseline that calls for no note: 12 seconds, a picture and one stereo stream. Each case
// changes only the fields it is about, so a note in the result comes from that change.
MediaInfo Clean() {
  MediaInfo m;
  m.Duration = 12;
  m.HasVideo = true;
  m.HasAudio = true;
  m.AudioStreams = 1;
  m.AudioChannels = 2;
  return m;
}

// The notes are taken as given and not worked out from `info`, so a test can pair any note with
// any data. The name goes into Path alone, so the clip names in the list have to be drawn from
// there.
Item Clip(const std::string& name, std::vector<std::string> notes, MediaInfo info = Clean()) {
  Item it;
  it.Path = "/media/CARD/DCIM/" + name;
  it.Info = info;
  it.Notes = std::move(notes);
  return it;
}

TEST(FootageNotes, ProbeNotesFollowTheClipsTechnicalData) {
  struct Case {
    const char* name;
    // A plain function pointer will do because none of the lambdas captures anything; one with a
    // capture would not convert.
    void (*change)(MediaInfo&);
    std::vector<std::string> want;
  };
  // "no_sound" has to follow HasAudio and not the stream count: the case with unknown counts has
  // AudioStreams 0 but HasAudio still true, and wants no note.
  const std::vector<Case> cases = {
      {"clean", [](MediaInfo&) {}, {}},
      {"no sound", [](MediaInfo& m) { m.HasAudio = false, m.AudioStreams = 0, m.AudioChannels = 0; }, {"no_sound"}},
      {"two streams", [](MediaInfo& m) { m.AudioStreams = 2; }, {"sound_tracks"}},
      {"six channels in one stream", [](MediaInfo& m) { m.AudioChannels = 6; }, {"sound_channels"}},
      {"two streams of six channels: the tracks say it", [](MediaInfo& m) { m.AudioStreams = 2, m.AudioChannels = 6; },
       {"sound_tracks"}},
      {"mono", [](MediaInfo& m) { m.AudioChannels = 1; }, {}},
      {"variable rate", [](MediaInfo& m) { m.VariableRate = true; }, {"variable_frame_rate"}},
      {"interlaced", [](MediaInfo& m) { m.Interlaced = true; }, {"interlaced"}},
      {"0.99 s", [](MediaInfo& m) { m.Duration = 0.99; }, {"under_a_second"}},
      {"exactly 1 s", [](MediaInfo& m) { m.Duration = 1; }, {}},
      {"a still picture", [](MediaInfo& m) { m.StillPicture = true; }, {"no_picture"}},
      {"read from a file written before the check (counts unknown)",
       [](MediaInfo& m) { m.AudioStreams = 0; }, {}},
      {"all at once, in display order",
       [](MediaInfo& m) {
         // The order of these changes is not the order wanted: Duration is set first, yet
         // "under_a_second" comes last.
         m.Duration = 0.5, m.HasAudio = false, m.AudioStreams = 0, m.AudioChannels = 0, m.VariableRate = true,
         m.Interlaced = true, m.StillPicture = true;
       },
       {"no_picture", "no_sound", "variable_frame_rate", "interlaced", "under_a_second"}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes don't pile up from one to the next.
    MediaInfo m = Clean();
    c.change(m);
    EXPECT_EQ(ProbeNotes(m), c.want) << c.name;
  }
}

TEST(FootageNotes, AddNoteKeepsDisplayOrderAndEachOnce) {
  // "some_later_note" has no place in the display order and stays behind the known ones. "silent"
  // goes in between "no_sound" and "interlaced", and "no_picture" goes to the front, whatever the
  // order of the calls.
  std::vector<std::string> notes = {"no_sound", "interlaced", "some_later_note"};
  AddNote(notes, "silent");
  AddNote(notes, "silent");
  AddNote(notes, "no_picture");
  EXPECT_EQ(notes, (std::vector<std::string>{"no_picture", "no_sound", "silent", "interlaced", "some_later_note"}));
}

TEST(FootageNotes, TheRowSaysEachNoteShortly) {
  // The numbers in the row come from the item's Info, as the note itself holds only a name. These
  // two supply the 4 and the 6 expected below.
  MediaInfo four = Clean();
  four.AudioStreams = 4;
  MediaInfo six = Clean();
  six.AudioChannels = 6;
  struct Case {
    Item item;
    std::string want;
  };
  // The texts are compared byte for byte: \xC2\xB7 is the UTF-8 middle dot between two notes,
  // \xE2\x80\x94 the long dash. A hex escape takes in every hex digit that follows it, so the
  // space after each one also ends it.
  const std::vector<Case> cases = {
      {Clip("A.MP4", {}), ""},
      {Clip("A.MP4", {"no_sound"}), "No sound"},
      {Clip("A.MP4", {"silent", "under_a_second"}), "Sound silent throughout \xC2\xB7 Under a second"},
      {Clip("A.MP4", {"sound_tracks"}, four), "4 sound tracks \xE2\x80\x94 only the first is sent"},
      {Clip("A.MP4", {"sound_channels"}, six), "6 sound channels \xE2\x80\x94 mixed down to two"},
      {Clip("A.MP4", {"variable_frame_rate", "interlaced"}), "Variable frame rate \xC2\xB7 Interlaced"},
      {Clip("A.MP4", {"no_picture"}), "No moving picture: a still image or a cover only"},
      // A note a later version wrote is passed over.
      {Clip("A.MP4", {"from_the_future", "no_sound"}), "No sound"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClipNote(c.item), c.want);
  // Without its technical data the tracks note still reads.
  Item bare = Clip("A.MP4", {"sound_tracks"});
  // Info is optional. With none there is no stream count to print, so the words change from "4
  // sound tracks" to "Several sound tracks".
  bare.Info.reset();
  EXPECT_EQ(ClipNote(bare), "Several sound tracks \xE2\x80\x94 only the first is sent");
}

TEST(FootageNotes, OneLineSumsUpTheClips) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::string want;
  };
  // The line counts clips for each note. In the third case "no_sound" is on A, C and E, which
  // gives 3, "sound_tracks" is on B alone, and D adds nothing. The verb follows the count too: "1
  // clip is", "2 clips are".
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"no notes", {Clip("A.MP4", {}), Clip("B.MP4", {})}, ""},
      {"three without sound, one with tracks",
       {Clip("A.MP4", {"no_sound"}), Clip("B.MP4", {"sound_tracks"}), Clip("C.MP4", {"no_sound"}),
        Clip("D.MP4", {}), Clip("E.MP4", {"no_sound"})},
       "3 clips have no sound \xC2\xB7 1 clip has more than one sound track"},
      {"every kind once, in display order",
       {Clip("A.MP4", {"under_a_second", "interlaced"}), Clip("B.MP4", {"variable_frame_rate", "sound_channels"}),
        Clip("C.MP4", {"sound_tracks", "silent"}), Clip("D.MP4", {"no_sound", "no_picture"})},
       "1 clip has no moving picture \xC2\xB7 1 clip has no sound \xC2\xB7 1 clip has silent sound \xC2\xB7 "
       "1 clip has more than one sound track \xC2\xB7 1 clip has more than two sound channels \xC2\xB7 "
       "1 clip has a variable frame rate \xC2\xB7 1 clip is interlaced \xC2\xB7 1 clip is under a second"},
      {"plurals",
       {Clip("A.MP4", {"interlaced", "under_a_second", "silent"}),
        Clip("B.MP4", {"interlaced", "under_a_second", "silent"})},
       "2 clips have silent sound \xC2\xB7 2 clips are interlaced \xC2\xB7 2 clips are under a second"},
  };
  for (const Case& c : cases) EXPECT_EQ(NotesLine(c.items), c.want) << c.name;
}

TEST(FootageNotes, TheListNamesTheClipsAndSaysWhatToDo) {
  EXPECT_EQ(NotesList({Clip("A.MP4", {})}), "");

  std::vector<Item> items = {Clip("A.MP4", {"sound_tracks"}), Clip("B.MP4", {"interlaced"})};
  // Eight clips are two more than the six that are named, hence "and 2 more". They are added last
  // but their part has to come first, since the order follows the notes and not the clips.
  for (int i = 0; i < 8; ++i) items.push_back(Clip("N" + std::to_string(i) + ".MP4", {"no_sound"}));
  // The text ends without a newline: three parts with two line breaks inside each make 6, and two
  // gaps of two breaks make 4, so 10 are expected.
  const std::string list = NotesList(items);
  // Each note once, in display order, with its clips (six named at most).
  const auto noSound = list.find("No sound \xE2\x80\x94 N0.MP4, N1.MP4, N2.MP4, N3.MP4, N4.MP4, N5.MP4 and 2 more\n");
  // The newline straight after the name shows that no "and ... more" is added when every clip is
  // named.
  const auto tracks = list.find("More than one sound track \xE2\x80\x94 A.MP4\n");
  const auto interlaced = list.find("Interlaced \xE2\x80\x94 B.MP4\n");
  // A missing part has to stop the test here. npos is the largest size_t, so a lost last part
  // would still pass the order checks below.
  ASSERT_NE(noSound, std::string::npos) << list;
  ASSERT_NE(tracks, std::string::npos) << list;
  ASSERT_NE(interlaced, std::string::npos) << list;
  EXPECT_LT(noSound, tracks);
  EXPECT_LT(tracks, interlaced);
  // Which track is sent is said plainly, and what can be done.
  EXPECT_NE(list.find("Only the first sound track of a clip is sent to Torvan."), std::string::npos);
  // Three parts of three lines, a blank line between two parts.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3 * 2 + 2 * 2);
  size_t todo = 0;
  // Searching on from one past each hit keeps find from returning the same place for ever.
  for (size_t at = list.find("What to do: "); at != std::string::npos; at = list.find("What to do: ", at + 1)) ++todo;
  EXPECT_EQ(todo, 3u);
}

}  // namespace
}  // namespace torvan
