// The files of the demo's result package, made from the user's clips and the
// planned cut: a timeline for each of three editors, an AV script and the
// transcript note. Every timeline points at the camera files where they are
// on this computer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "demo/camera.h"
#include "demo/cut_plan.h"

namespace torvan::demo {

struct Film {
  std::string Title;
  std::vector<Camera> Clips;
  std::vector<Shot> Shots;  // in order; each names one of Clips
};

// Where each shot goes, in whole frames, as every file of the package writes
// it. The sequence takes the rate and picture of the first shot's clip. A
// shot starts on a frame of its own clip (its time rounded to the nearest,
// within the picture); its length in the sequence is its planned span
// rounded once to the nearest sequence frame, but never running past the
// clip's last picture frame, whether counted from its in-point on the clip's
// frames or on the sequence's. Its out-point on the clip's frames is the
// frame nearest to where that length ends (at least one after its in-point),
// so the AV script names the frames the timelines show. A shot with no
// picture frame left is dropped.
struct Placement {
  std::size_t Clip = 0;     // index into the film's clips
  std::size_t Shot = 0;     // index into the film's shots
  int64_t In = 0;           // first frame, at the clip's rate, from the clip's start
  int64_t Out = 0;          // the frame after the last, likewise
  int64_t SequenceIn = 0;   // In as the nearest frame at the sequence's rate
  int64_t At = 0;           // where it starts, in sequence frames
  int64_t Length = 0;       // sequence frames, at least 1
};

struct Layout {
  Rate Sequence;
  bool DropFrame = false;  // the sequence's timecode: that of its first clip
  std::vector<Placement> Shots;
  int64_t Duration = 0;  // sequence frames
};

Layout LayOut(const Film& film);

// FCPXML 1.10 with the media as "media-rep" elements.
std::string FinalCutTimeline(const Film& film);
// FCPXML 1.8 with the media as "src" attributes of the assets.
std::string ResolveTimeline(const Film& film);
// An XML interchange (xmeml 4) sequence with a video track and one sound
// track for each channel (a stereo clip on two mono tracks, linked to its
// picture). Editors read a clip item's in and out on the sequence's frames,
// so every item carries the sequence's rate and its in, out and length in
// those frames; the file keeps its own rate, length and timecode.
std::string PremiereTimeline(const Film& film);
// One row per shot: shot, clip, card, timecode in and out, what was heard.
// CSV, with a heading row.
std::string AVScript(const Film& film);
// The transcript's place: a note that the demo makes no transcript.
std::string TranscriptNote(const Film& film);

// A file URL of a local path: "file://" and the path with "\" as "/", a "/"
// before a drive letter, and every byte outside the unreserved set (and "/",
// ":") percent-encoded. `host` goes between "file://" and the path.
std::string FileURL(std::string_view path, std::string_view host = "");

// Text with &, <, >, " and ' escaped for XML.
std::string XMLEscape(std::string_view text);

}  // namespace torvan::demo
