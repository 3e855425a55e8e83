/*
 * Turns a clip's technical data into note keys, and those keys into words for the user. ProbeNotes
 * makes the keys from a probe and AddNote slips a later one into its place; ClipNote, NotesLine
 * and NotesList then word them for one row, one summing line and a full list. The order of the
 * table in Kinds is the display order that all of this rests on. Items hold only the keys, and the
 * wording is looked up at each call, so a text may change freely while a changed key would orphan
 * the notes already kept.
 */
#include "core/footage/notes.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/base/paths.h"

namespace torvan {
namespace {

// What each note says, in display order. Row texts that depend on the clip
// are made by RowText.
struct Kind {
  // One of the note:: constants. It is compared by its text, not its address, because items hold
  // their keys as strings.
  const char* Key;
  const char* Row;    // the clip's note in its row
  const char* One;    // the summing line for one clip ("1 clip …")
  const char* Many;   // and for several ("3 clips …")
  const char* Title;  // the heading of its part of the list
  const char* Means;  // what it means
  const char* ToDo;   // what the user can do
};

// Built on the first call and never changed, so pointers and references into it stay valid. The
// array size must equal the number of rows: a row too many does not compile, and a row too few
// leaves an entry with a null Key, which the string comparisons in Find and Rank can't take.
const std::array<Kind, 8>& Kinds() {
  static const std::array<Kind, 8> kinds = {{
      {note::kNoPicture, "No moving picture: a still image or a cover only", "has no moving picture",
       "have no moving picture", "No moving picture",
       "Torvan cuts with pictures. A still image, a cover picture or a sound-only file gives it no shots to use "
       "(a file with no picture at all can\xE2\x80\x99t be sent).",
       "Add the camera\xE2\x80\x99s video file instead, or carry on without this one."},
      {note::kNoSound, "No sound", "has no sound", "have no sound", "No sound",
       "There is no sound track, so Torvan hears nothing in the clip and can\xE2\x80\x99t transcribe it; it is cut "
       "by its pictures alone.",
       "If the sound was recorded on another device, add a copy of the clip with that sound; otherwise carry on."},
      {note::kSilent, "Sound silent throughout", "has silent sound", "have silent sound", "Silent sound",
       "The clip has a sound track, but nothing was recorded on it (a microphone switched off or unplugged), so "
       "Torvan hears nothing and can\xE2\x80\x99t transcribe it.",
       "Add a copy whose sound was recorded, or carry on if the clip is meant to be silent."},
      {note::kSoundTracks, "Several sound tracks \xE2\x80\x94 only the first is sent", "has more than one sound track",
       "have more than one sound track", "More than one sound track",
       "Only the first sound track of a clip is sent to Torvan. Cameras often keep their own microphone on the "
       "first track and a radio or boom microphone on the next, which Torvan then never hears.",
       "If your best microphone is on another track, add a copy of the clip with that track first (most editors "
       "can export one); otherwise carry on with the first track."},
      {note::kSoundChannels, "More than two sound channels \xE2\x80\x94 mixed down to two",
       "has more than two sound channels", "have more than two sound channels", "More than two sound channels",
       "Torvan gets the sound in stereo, so the channels are mixed into two: separate microphones on their own "
       "channels are heard together.",
       "Carry on if the mix is fine; for one microphone alone, add a copy of the clip that carries only it."},
      {note::kVariableRate, "Variable frame rate", "has a variable frame rate", "have a variable frame rate",
       "Variable frame rate",
       "The frame rate changes as the clip plays, as phones record. Some editors let such clips drift out of sync "
       "with their sound, so the rough cut may not line up with them.",
       "Add a constant-frame-rate copy (most editors and converters make one), or carry on and check the clip\xE2\x80\x99s "
       "sync in your editor."},
      {note::kInterlaced, "Interlaced", "is interlaced", "are interlaced", "Interlaced",
       "Each picture is made of two half-pictures taken a moment apart; fast movement may look combed in what "
       "Torvan watches.",
       "Usually fine: carry on \xE2\x80\x94 the timelines place your original clip."},
      {note::kShort, "Under a second", "is under a second", "are under a second", "Under a second",
       "A clip this short is too brief to be used as a shot; it is most often a recording started by accident.",
       "Carry on if it was meant, or add the whole take if there is one."},
  }};
  return kinds;
}

// Gives null for a key that is not in the table, so the caller must test the result. The pointer
// leads into the static table and is not owned.
const Kind* Find(const std::string& key) {
  for (const Kind& k : Kinds()) {
    if (key == k.Key) return &k;
  }
  return nullptr;
}

// The position in the table, with unknown keys one past the last row (8). That is what makes
// AddNote put them behind the known ones.
std::size_t Rank(const std::string& key) {
  const auto& kinds = Kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (key == kinds[i].Key) return i;
  }
  return kinds.size();
}

// Puts the probed count into the two notes that have one: three tracks give "3 sound tracks …".
// Without probe data, or when the count does not bear the note out, the table's general text is
// used.
std::string RowText(const Kind& k, const Item& item) {
  const std::string key = k.Key;
  if (item.Info && key == note::kSoundTracks && item.Info->AudioStreams > 1) {
    return std::to_string(item.Info->AudioStreams) + " sound tracks \xE2\x80\x94 only the first is sent";
  }
  if (item.Info && key == note::kSoundChannels && item.Info->AudioChannels > 2) {
    return std::to_string(item.Info->AudioChannels) + " sound channels \xE2\x80\x94 mixed down to two";
  }
  return k.Row;
}

bool Has(const Item& item, const char* key) {
  return std::find(item.Notes.begin(), item.Notes.end(), key) != item.Notes.end();
}

constexpr const char* kDot = " \xC2\xB7 ";
constexpr std::size_t kNamesShown = 6;

}  // namespace

// The tests stand in table order, so the result is sorted without a call to AddNote; a new test
// must keep to that order. "silent" is not made here, since it depends on measured levels and not
// on the probe.
std::vector<std::string> ProbeNotes(const MediaInfo& info) {
  std::vector<std::string> notes;
  if (info.StillPicture) notes.push_back(note::kNoPicture);
  if (!info.HasAudio) notes.push_back(note::kNoSound);
  // Several tracks take precedence over many channels. AudioChannels is the largest count over all
  // tracks, so with two or more tracks it may not describe the first one, which is the one that is
  // sent.
  if (info.AudioStreams > 1) {
    notes.push_back(note::kSoundTracks);
  } else if (info.AudioChannels > 2) {
    notes.push_back(note::kSoundChannels);
  }
  if (info.VariableRate) notes.push_back(note::kVariableRate);
  if (info.Interlaced) notes.push_back(note::kInterlaced);
  // A duration of 0 means unknown and gets no note. A clip of 0.4 s gets one; a clip of exactly 1
  // s does not.
  if (info.Duration > 0 && info.Duration < 1) notes.push_back(note::kShort);
  return notes;
}

void AddNote(std::vector<std::string>& notes, const std::string& key) {
  if (std::find(notes.begin(), notes.end(), key) != notes.end()) return;
  // Inserts before the first note of higher rank, which works only if `notes` is already in order.
  // "silent" (2) added to "no_picture" (0) and "interlaced" (6) lands between them. The strict
  // comparison keeps unknown keys in the order they came.
  auto at = std::find_if(notes.begin(), notes.end(), [&](const std::string& n) { return Rank(n) > Rank(key); });
  notes.insert(at, key);
}

std::string ClipNote(const Item& item) {
  std::string text;
  for (const std::string& key : item.Notes) {
    const Kind* k = Find(key);
    // Skipping before the separator is written keeps an unknown key from leaving a stray dot.
    if (!k) continue;
    if (!text.empty()) text += kDot;
    text += RowText(*k, item);
  }
  return text;
}

std::string NotesLine(const std::vector<Item>& items) {
  std::string line;
  for (const Kind& k : Kinds()) {
    // Counts clips, not keys, so a clip that held the same key twice would still count once.
    const auto n = std::count_if(items.begin(), items.end(), [&](const Item& it) { return Has(it, k.Key); });
    if (n == 0) continue;
    if (!line.empty()) line += kDot;
    line += std::to_string(n) + (n == 1 ? " clip " : " clips ") + (n == 1 ? k.One : k.Many);
  }
  return line;
}

std::string NotesList(const std::vector<Item>& items) {
  std::string text;
  for (const Kind& k : Kinds()) {
    std::vector<std::string> names;
    for (const Item& it : items) {
      if (Has(it, k.Key)) names.push_back(LastPathElement(it.Path));
    }
    if (names.empty()) continue;
    if (!text.empty()) text += "\n\n";
    text += std::string(k.Title) + " \xE2\x80\x94 ";
    // With eight clips this writes six names and the next line adds " and 2 more". Names follow
    // the order of `items`, and equal file names from different folders each appear.
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > kNamesShown) text += " and " + std::to_string(names.size() - kNamesShown) + " more";
    text += "\n" + std::string(k.Means) + "\nWhat to do: " + k.ToDo;
  }
  return text;
}

}  // namespace torvan
