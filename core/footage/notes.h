// The footage check: what is worth telling the user about a clip before the
// rough cut, read from its probe and its sound, and the words for it — a
// short note for the clip's row, one line summing up the clips, and a list
// of what each note means and what to do. Nothing here stops a clip: the
// user decides.
#pragma once

#include <string>
#include <vector>

#include "core/store/queue.h"

namespace torvan {

// The notes, as kept in an item's Notes, in the order they are shown.
namespace note {
inline constexpr const char* kNoPicture = "no_picture";        // a still image, a cover only, or sound only
inline constexpr const char* kNoSound = "no_sound";            // no sound stream
inline constexpr const char* kSilent = "silent";               // a sound stream with nothing on it
inline constexpr const char* kSoundTracks = "sound_tracks";    // several sound streams; only the first is sent
inline constexpr const char* kSoundChannels = "sound_channels";  // more channels than the proxy's two
inline constexpr const char* kVariableRate = "variable_frame_rate";
inline constexpr const char* kInterlaced = "interlaced";
inline constexpr const char* kShort = "under_a_second";
}  // namespace note

// The notes that a clip's technical data calls for, in display order.
std::vector<std::string> ProbeNotes(const MediaInfo& info);

// Adds `key` to `notes` once, keeping display order (unknown keys last).
void AddNote(std::vector<std::string>& notes, const std::string& key);

// The clip's note for its row ("No sound · Interlaced"); empty when it has
// none. Keys this version does not know are passed over.
std::string ClipNote(const Item& item);

// One line summing up the notes of `items` ("3 clips have no sound · 1 clip
// is interlaced"); empty when none has a note.
std::string NotesLine(const std::vector<Item>& items);

// For each note that some clip of `items` has: the clips, what it means and
// what to do. Empty when none has a note.
std::string NotesList(const std::vector<Item>& items);

}  // namespace torvan
