/*
 * Renders small test clips with FFmpeg from synthetic pictures and tones, and reads a media file's
 * properties back through FFprobe's JSON. MakeClip turns each shot and tone into a labelled source
 * in one filter graph, joins them, then maps the joined outputs to encoder arguments. Both
 * programs are started through Run, which turns a missing program, a failed start or a nonzero
 * exit into std::runtime_error. No state is kept between calls.
 */
#include "support/clips.h"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/platform/platform.h"

namespace torvan::test {
namespace {

std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Four pictures that differ enough from each other (and from the first, which
// follows the fourth) to be seen as a shot change at any size.
std::string ShotSource(size_t index, const ClipSpec& spec, double seconds) {
  // Size and rate are the same for every shot, because FFmpeg's concat filter needs matching
  // inputs.
  std::string common = "s=" + std::to_string(spec.Width) + "x" + std::to_string(spec.Height) +
                       ":r=" + std::to_string(spec.Rate) + ":d=" + Num(seconds);
  // The cycle restarts at the fifth shot: index 4 shows the first pattern again, right after the
  // grey of index 3.
  switch (index % 4) {
    case 0: return "testsrc2=" + common;
    case 1: return "smptehdbars=" + common;
    case 2: return "testsrc2=" + common + ",negate";
    default: return "color=c=0x808080:" + common;
  }
}

std::string ToneSource(const Tone& tone) {
  std::string expr = "0";
  // Without a level the expression stays "0", which yields digital silence. At -20 dB the RMS is
  // 0.1, so the peak is about 0.1414.
  if (tone.LevelDB) {
    // A sine's RMS is its peak over the square root of two.
    double peak = std::sqrt(2.0) * std::pow(10.0, *tone.LevelDB / 20);
    expr = Num(peak) + "*sin(2*PI*440*t)";
  }
  // The expression is given once per channel, so the tone is stereo with identical sides.
  return "aevalsrc=" + expr + "|" + expr + ":s=48000:d=" + Num(tone.Seconds);
}

std::string Run(const std::filesystem::path& program, std::vector<std::string> args) {
  if (program.empty()) throw std::runtime_error("FFmpeg is not on the search path");
  auto r = platform::RunProcess({}, {program, std::move(args), {}, {}});
  if (!r.Ok()) throw std::runtime_error(r.Err().Message());
  if (r->ExitCode != 0) {
    throw std::runtime_error(program.filename().string() + " failed: " + r->StderrTail);
  }
  return r->Stdout;
}

}  // namespace

std::filesystem::path FFmpegPath() { return platform::FindOnSearchPath("ffmpeg" + platform::ExecutableSuffix()); }
std::filesystem::path FFprobePath() { return platform::FindOnSearchPath("ffprobe" + platform::ExecutableSuffix()); }

void MakeClip(const std::filesystem::path& path, const ClipSpec& spec) {
  if (spec.Shots.empty()) throw std::runtime_error("a clip needs at least one shot");
  const bool odd = spec.Width % 2 != 0 || spec.Height % 2 != 0;
  // 4:2:0 needs even sizes; the format is set inside the graph, or the
  // source would be negotiated to 4:2:0 and lose the odd line.
  const std::string pixFmt = odd ? "yuv444p" : "yuv420p";

  std::string graph, pads;
  if (spec.Video) {
    for (size_t i = 0; i < spec.Shots.size(); ++i) {
      graph += ShotSource(i, spec, spec.Shots[i]) + ",format=" + pixFmt + "[v" + std::to_string(i) + "];";
      pads += "[v" + std::to_string(i) + "]";
    }
    // Two shots give "[v0][v1]concat=n=2:v=1:a=0".
    graph += pads + "concat=n=" + std::to_string(spec.Shots.size()) + ":v=1:a=0";
    // Frames count from 0 and both bounds are included, so 21 frames go. The commas are quoted and
    // escaped because a bare one would end the filter.
    if (spec.VariableRate) graph += ",select='not(between(n\\,10\\,30))'";
    if (spec.Interlaced) graph += ",setfield=tff";
    graph += "[v]";
  }

  std::vector<Tone> sound = spec.Sound;
  if (spec.Audio && sound.empty()) {
    // The default tone lasts as long as all shots together, even when the picture is left out.
    // Sound given in the spec is not fitted to the picture.
    sound.push_back({std::accumulate(spec.Shots.begin(), spec.Shots.end(), 0.0), -30.0});
  }
  std::vector<std::string> soundPads;
  if (spec.Audio) {
    pads.clear();
    for (size_t i = 0; i < sound.size(); ++i) {
      // The picture chain ends without a separator, so a semicolon is needed before each tone
      // except the first of a sound-only clip.
      graph += std::string(graph.empty() ? "" : ";") + ToneSource(sound[i]) + "[a" + std::to_string(i) + "]";
      pads += "[a" + std::to_string(i) + "]";
    }
    graph += ";" + pads + "concat=n=" + std::to_string(sound.size()) + ":v=0:a=1";
    if (spec.SoundTracks == 1 && spec.TrackChannels == 2) {
      graph += "[a]";
      soundPads.push_back("[a]");
    } else {
      // Both channels carry the same tone, so taking the first loses nothing.
      if (spec.TrackChannels == 1) graph += ",pan=mono|c0=c0";
      // A filter output can be mapped only once, so each stream gets its own copy: two tracks give
      // "asplit=2[t0][t1]".
      graph += ",asplit=" + std::to_string(spec.SoundTracks);
      for (int t = 0; t < spec.SoundTracks; ++t) {
        soundPads.push_back("[t" + std::to_string(t) + "]");
        graph += soundPads.back();
      }
    }
  }

  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-filter_complex", graph};
  if (spec.Video) args.insert(args.end(), {"-map", "[v]"});
  for (const std::string& pad : soundPads) args.insert(args.end(), {"-map", pad});
  if (spec.Video) args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", pixFmt});
  // Keeps the gap left by the dropped frames; a constant rate would fill it with duplicates.
  if (spec.VariableRate) args.insert(args.end(), {"-fps_mode", "vfr"});
  if (spec.Interlaced) args.insert(args.end(), {"-flags", "+ildct+ilme", "-x264opts", "tff=1"});
  if (spec.Audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-ar", "48000"});
  if (!spec.Timecode.empty()) args.insert(args.end(), {"-timecode", spec.Timecode});
  // The output path comes last, since FFmpeg applies options to the file that follows them.
  args.push_back(path.string());
  Run(FFmpegPath(), std::move(args));
}

ClipFacts Inspect(const std::filesystem::path& path) {
  std::string out = Run(FFprobePath(), {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                        path.string()});
  auto doc = nlohmann::json::parse(out);
  ClipFacts facts;
  auto text = [](const nlohmann::json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  auto timecodeOf = [&](const nlohmann::json& j) {
    // The first timecode that isn't empty wins. Streams of every type are tried before the
    // container.
    if (facts.Timecode.empty() && j.contains("tags")) facts.Timecode = text(j["tags"], "timecode");
  };
  for (const auto& s : doc.value("streams", nlohmann::json::array())) {
    std::string type = text(s, "codec_type");
    // An empty codec name means that no video stream has been taken yet, so later ones are
    // ignored.
    if (type == "video" && facts.VideoCodec.empty()) {
      facts.VideoCodec = text(s, "codec_name");
      facts.Profile = text(s, "profile");
      facts.PixFmt = text(s, "pix_fmt");
      facts.Width = s.value("width", 0);
      facts.Height = s.value("height", 0);
    } else if (type == "audio" && !facts.HasAudio) {
      facts.HasAudio = true;
      facts.AudioCodec = text(s, "codec_name");
      facts.AudioChannels = s.value("channels", 0);
      // FFprobe writes the rate as a string. The leading zero turns a missing one into 0 instead
      // of an exception, and "048000" still reads as 48000.
      facts.AudioRate = std::stoi("0" + text(s, "sample_rate"));
    }
    timecodeOf(s);
  }
  if (doc.contains("format")) {
    facts.Duration = std::strtod(text(doc["format"], "duration").c_str(), nullptr);
    timecodeOf(doc["format"]);
  }
  return facts;
}

}  // namespace torvan::test
