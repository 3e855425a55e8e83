// Tiny video clips made at test time with the real FFmpeg (lavfi sources),
// and what FFprobe reads back from a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvan::test {

// A stretch of a clip's sound: a 440 Hz tone whose RMS level is `LevelDB`
// dBFS, or digital silence when there is no level.
struct Tone {
  double Seconds = 1;
  std::optional<double> LevelDB;
};

struct ClipSpec {
  int Width = 320;
  int Height = 240;  // odd sizes are kept (the picture is stored as 4:4:4)
  // Frames per second. Below 10, FFmpeg writes a timecode's frames as one
  // digit.
  int Rate = 25;
  // The shots in order, by length in seconds; consecutive shots differ
  // completely, so every boundary is a hard cut. Their sum is the length.
  std::vector<double> Shots = {2};
  bool Audio = true;
  // The sound track, in order. Empty with Audio set: a steady -30 dB tone as
  // long as the picture.
  std::vector<Tone> Sound{};
  std::string Timecode{};  // e.g. "10:00:00:00"; empty: none
  // The sound goes into this many streams of their own, each of
  // `TrackChannels` channels (1 or 2); 1 of 2 is the usual stereo track.
  int SoundTracks = 1;
  int TrackChannels = 2;
  // Frames 10 to 30 dropped and the rest written at their own times, as a
  // phone's variable frame rate.
  bool VariableRate = false;
  // Coded as fields, top field first.
  bool Interlaced = false;
  // No picture stream at all (a sound-only file).
  bool Video = true;
};

// The FFmpeg and FFprobe on the search path (empty when missing).
std::filesystem::path FFmpegPath();
std::filesystem::path FFprobePath();

// Makes an H.264 MP4 (AAC stereo 48 kHz sound when it has sound) at `path`.
// Throws std::runtime_error with FFmpeg's message when it fails.
void MakeClip(const std::filesystem::path& path, const ClipSpec& spec);

// What FFprobe reads from a media file.
struct ClipFacts {
  int Width = 0;
  int Height = 0;
  std::string VideoCodec;  // of the first video stream
  std::string Profile;     // of the first video stream
  std::string PixFmt;      // of the first video stream
  bool HasAudio = false;
  std::string AudioCodec;  // of the first audio stream
  int AudioChannels = 0;
  int AudioRate = 0;
  double Duration = 0;   // of the container
  std::string Timecode;  // the first "timecode" tag of any stream or the container
};

// Throws std::runtime_error when FFprobe can't read the file.
ClipFacts Inspect(const std::filesystem::path& path);

}  // namespace torvan::test
