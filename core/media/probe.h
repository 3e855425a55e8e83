// The outside media programs: finding FFmpeg and FFprobe, reading a clip's
// technical data, and a clip's stable source identity.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>

#include "core/base/error.h"
#include "core/store/queue.h"

namespace torvan {

struct Tools {
  std::string FFmpeg;   // full path; empty when not found
  std::string FFprobe;  // full path; empty when not found
};

// Finds the two programs next to the executable (in "ffmpeg", then beside
// it) or on the search path. Returns what it found, and an error when either
// is missing.
std::pair<Tools, Error> FindTools();
// The same search from a given executable folder (empty: the working folder).
std::pair<Tools, Error> FindToolsIn(const std::filesystem::path& exeDir);

// What the window says when FindToolsIn(exeDir) gave `err`: that error first,
// then which programs were not found, where they were looked for and what to
// do.
std::string MissingToolsText(const Error& err, const Tools& found, const std::filesystem::path& exeDir);

// Reads a clip's technical data with FFprobe.
Result<MediaInfo> Probe(std::stop_token cancel, const Tools& tools, const std::string& path);

// A file with no picture stream the service can use (sound only, or only a
// cover picture): the probe's "… has no picture" keeps it as its cause.
const Error& ErrNoPicture();

// Reads FFprobe's JSON output for the file called `name` (no folders).
Result<MediaInfo> ProbeOutput(const std::string& output, const std::string& name);

// "25/1" -> (25, 1); anything that is not two whole numbers above 0 -> (0, 0).
std::pair<int, int> parseRate(const std::string& text);

// 40 lower-case hex digits identifying a camera file by where it came from,
// its size, its modification time and its first 4 MiB.
Result<std::string> SourceID(const std::string& path, const std::string& cardLabel, const std::string& relPath);

// Unicode lower-case mapping of UTF-8 text.
std::string LowerUnicode(const std::string& text);

}  // namespace torvan
