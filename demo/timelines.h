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

// FCPXML 1.10 with the media as "media-rep" elements.
std::string FinalCutTimeline(const Film& film);
// FCPXML 1.8 with the media as "src" attributes of the assets.
std::string ResolveTimeline(const Film& film);
// An XML interchange (xmeml 4) sequence with a video and a sound track.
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
