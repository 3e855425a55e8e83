/*
 * Locates the FFmpeg programs, reads a clip's technical data from FFprobe's JSON, and derives an
 * ID for a source file. Probe runs the tool and passes its output to ProbeOutput, which reads it
 * through small helpers that give an empty text, 0 or an empty object for a missing or mistyped
 * member, so one odd field does not fail the clip. A clip does fail without a picture stream or a
 * duration above 0. SourceID stands apart from the probe and depends on the file, its card label
 * and its relative path alone.
 */
#include "core/media/probe.h"

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <system_error>
#include <nlohmann/json.hpp>

#include "core/base/paths.h"
#include "core/media/tool_version.h"
#include "core/platform/crypto.h"
#include "core/platform/platform.h"
#include "core/platform/unicode.h"
#include "core/base/text.h"
#include "core/store/timestamp.h"

namespace torvan {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Only the last separator may vary: 01:02:03:04, 01:02:03;04 and 01:02:03.04 all match.
// ProbeOutput relies on this when it takes the first "." it finds for the one before the frames.
const RE2& TimecodePattern() {
  static const RE2 re(R"(^\d{2}:\d{2}:\d{2}[:;.]\d{2}$)");
  return re;
}

std::string Trim(const std::string& s) { return std::string(TrimSpace(s)); }

// The system's text for `code`, or `fallback` when the stream set none.
std::string SystemText(int code, const char* fallback) {
  return code != 0 ? std::error_code(code, std::generic_category()).message() : std::string(fallback);
}

// Folds only A to Z, whatever the locale; all other bytes must be equal.
bool EqualFoldASCII(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The trimmed value of the first tag, in key-list order, whose key matches one
// of `keys` regardless of letter case and whose value is not blank.
std::string TagLookup(const json& tags, std::initializer_list<const char*> keys) {
  if (!tags.is_object()) return {};
  for (const char* key : keys) {
    for (auto it = tags.begin(); it != tags.end(); ++it) {
      if (!it.value().is_string() || !EqualFoldASCII(it.key(), key)) continue;
      std::string v = Trim(it.value().get<std::string>());
      if (!v.empty()) return v;
    }
  }
  return {};
}

std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A number that does not fit an int gives 0, the same as a missing one, rather than a cut-off
// value.
int Int(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  int64_t v = it->get<int64_t>();
  return v > INT32_MAX || v < INT32_MIN ? 0 : static_cast<int>(v);
}

// Returns a reference into `j`, good only as long as `j` lives, or one to a shared empty object.
// This lets lookups be chained without a test at each step, as find on something that is not an
// object finds nothing.
const json& Member(const json& j, const char* key) {
  static const json empty = json::object();
  auto it = j.find(key);
  return it != j.end() ? *it : empty;
}

// A decimal number written as text ("12.5"); 0 when unreadable (e.g. "N/A",
// or "inf" and "nan", which are no running time).
double Decimal(const json& j, const char* key) {
  std::string s = Trim(Text(j, key));
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "12.5" gives 12.5, but "12.5 s" gives 0.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

// A whole number above 0 written as text ("360"); 0 when unreadable ("N/A").
int64_t Whole(const json& j, const char* key) {
  std::string s = Trim(Text(j, key));
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return 0;
  return v;
}

// A copy in the "ffmpeg" folder comes first, then one beside the program, and the search path
// last, so the installed tools win over those of the system.
fs::path Candidate(const fs::path& exeDir, const std::string& name) {
  const std::string exe = name + platform::ExecutableSuffix();
  for (const fs::path& p : {exeDir / "ffmpeg" / exe, exeDir / exe}) {
    std::error_code ec;
    if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return p;
  }
  return platform::FindOnSearchPath(name);
}

// The two rates of a picture stream differ by more than rounding: a phone's
// variable frame rate, or a time base standing in for a rate. Interlaced
// pictures whose rate counts fields (50/1 over 25/1) are not variable.
bool RatesDiffer(std::pair<int, int> r, std::pair<int, int> avg, bool interlaced) {
  // parseRate gives {0, 0} for a rate it can't read. Without two rates there is nothing to
  // compare, and this return also keeps the divisions below from a zero.
  if (r.first <= 0 || avg.first <= 0) return false;
  const double a = static_cast<double>(r.first) / r.second;
  const double b = static_cast<double>(avg.first) / avg.second;
  if (interlaced && std::abs(a - 2 * b) <= 0.005 * a) return false;
  // Half a percent of the larger rate is allowed: 30/1 against 30000/1001 differs by 0.03 with
  // 0.15 allowed, so it is steady; 30 against an average of 28.5 is variable.
  return std::abs(a - b) > 0.005 * std::max(a, b);
}

// Any other value, a missing one included, counts as not interlaced.
bool InterlacedOrder(const std::string& order) {
  return order == "tt" || order == "bb" || order == "tb" || order == "bt";
}

// An image read as video: one frame, a still-image stream, or a file that
// FFmpeg's image readers took ("image2", "png_pipe", "jpeg_pipe", …).
bool StillPicture(const json& stream, const json& format) {
  if (Whole(stream, "nb_frames") == 1) return true;
  if (Int(Member(stream, "disposition"), "still_image") == 1) return true;
  const std::string name = Text(format, "format_name");
  // The length is tested first, because size() - 5 would wrap around for a shorter name.
  return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

}  // namespace

// One shared error, made on first use. ProbeOutput builds its "has no picture" error on it, unlike
// its other failures, which are new errors.
const Error& ErrNoPicture() {
  static const Error err = NewError("no picture");
  return err;
}

std::string LowerUnicode(const std::string& text) {
  // One character to one character, whatever stands around it (a final
  // capital sigma gives "σ" like any other, "İ" gives "i"), as discovery
  // maps names.
  std::string out;
  out.reserve(text.size());
  // The loop head has no step: NextUtf8 moves `i` past each character it reads.
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t c = platform::NextUtf8(text, i);
    // Bytes that are not UTF-8 read as the replacement character.
    platform::AppendUtf8(out, platform::SimpleLower(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c)));
  }
  return out;
}

// Gives both parts above 0 or {0, 0}: "30000/1001" gives {30000, 1001}, while "0/0", "25" and
// "25/" give zeros. Callers may therefore divide once they have checked the first part alone.
std::pair<int, int> parseRate(const std::string& text) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return {0, 0};
  auto whole = [](std::string_view s, int& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out > 0;
  };
  int num = 0, den = 0;
  std::string_view all(text);
  if (!whole(all.substr(0, slash), num) || !whole(all.substr(slash + 1), den)) return {0, 0};
  return {num, den};
}

std::pair<Tools, Error> FindToolsIn(const fs::path& exeDir) {
  Tools tools;
  tools.FFmpeg = PathText(Candidate(exeDir, "ffmpeg"));
  tools.FFprobe = PathText(Candidate(exeDir, "ffprobe"));
  if (tools.FFmpeg.empty() || tools.FFprobe.empty()) {
    // The tools go back along with the error, so that MissingToolsText can tell which of the two
    // was found.
    return {tools, NewError("FFmpeg is missing from this installation \xE2\x80\x94 reinstall the app")};
  }
  return {tools, Error()};
}

// Expects at least one path in `found` to be empty; with both filled it would name ffprobe. The "
// and " in `missing` stands there only when both are gone, and so selects the plural words.
std::string MissingToolsText(const Error& err, const Tools& found, const fs::path& exeDir) {
  const std::string ffmpeg = "ffmpeg" + platform::ExecutableSuffix();
  const std::string ffprobe = "ffprobe" + platform::ExecutableSuffix();
  std::string missing;
  if (found.FFmpeg.empty() && found.FFprobe.empty()) {
    missing = ffmpeg + " and " + ffprobe;
  } else {
    missing = found.FFmpeg.empty() ? ffmpeg : ffprobe;
  }
  const std::string folder = PathText(exeDir / "ffmpeg");
  return err.Message() + ". " + missing + " " + (missing.find(" and ") != std::string::npos ? "were" : "was") +
         " not found in " + folder + ", beside the program or on the system\xE2\x80\x99s search path. Run the "
         "Torvan Dedud Cut installer again to put " + (missing.find(" and ") != std::string::npos ? "them" : "it") +
         " back, or copy " + ffmpeg + " and " + ffprobe + " into " + folder +
         "; then start Torvan Dedud Cut again.";
}

std::pair<Tools, Error> FindTools() { return FindToolsIn(platform::ExecutableDir()); }

Result<MediaInfo> Probe(std::stop_token cancel, const Tools& tools, const std::string& path) {
  const std::string name = LastPathElement(path);
  if (tools.FFprobe.empty()) return NewError("could not read " + name + " as video");
  platform::ProcessOptions opts;
  opts.Program = U8Path(tools.FFprobe);
  opts.Args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path};
  auto run = platform::RunProcess(cancel, opts);
  // A run the user cancelled is not logged as a failure of the tool. It still returns the same
  // error as an unreadable file, so a caller that must tell them apart has to look at `cancel`.
  if (!cancel.stop_requested()) LogToolFailure("FFprobe on " + name, run);
  if (!run.Ok() || run->ExitCode != 0) return NewError("could not read " + name + " as video");
  return ProbeOutput(run->Stdout, name);
}

Result<MediaInfo> ProbeOutput(const std::string& output, const std::string& name) {
  json doc;
  try {
    doc = json::parse(output);
  } catch (const json::exception& e) {
    return NewError(e.what());
  }
  if (!doc.is_object()) return NewError("could not read " + name + " as video");

  MediaInfo info;
  const json& format = Member(doc, "format");
  info.Duration = Decimal(format, "duration");

  bool chosen = false;
  const json& streams = Member(doc, "streams");
  if (streams.is_array()) {
    for (const json& s : streams) {
      if (!s.is_object()) continue;
      const std::string type = Text(s, "codec_type");
      if (type == "audio") {
        info.HasAudio = true;
        ++info.AudioStreams;
        const int channels = Int(s, "channels");
        // The rate follows the track with the most channels: stereo at 48000 followed by six
        // channels at 44100 ends as 44100 and 6. The first track wins a tie, and a rate of 0 is
        // filled by the next track. This must come before AudioChannels is raised, or the
        // comparison would never hold.
        if (!info.AudioRate || channels > info.AudioChannels) {
          info.AudioRate = static_cast<int>(std::min<int64_t>(Whole(s, "sample_rate"), INT32_MAX));
        }
        info.AudioChannels = std::max(info.AudioChannels, channels);
      } else if (type == "video") {
        // The first picture stream that is not an attached cover is the one described. A file with
        // only a cover therefore ends with `chosen` false and is refused below.
        if (chosen || Int(Member(s, "disposition"), "attached_pic") == 1) continue;
        chosen = true;
        info.HasVideo = true;
        info.Width = Int(s, "width");
        info.Height = Int(s, "height");
        info.Codec = Text(s, "codec_name");
        auto [num, den] = parseRate(Text(s, "r_frame_rate"));
        auto [anum, aden] = parseRate(Text(s, "avg_frame_rate"));
        // Above 200 the value is taken for a time base and not a frame rate: 90000/1 with an
        // average of 30/1 gives 30/1. Without a readable average the first value stays.
        if (anum > 0 && (num == 0 || static_cast<double>(num) / den > 200)) {
          num = anum;
          den = aden;
        }
        info.FrameRateNum = num;
        info.FrameRateDen = den;
        info.Interlaced = InterlacedOrder(Text(s, "field_order"));
        // Parses r_frame_rate afresh, because `num` and `den` may by now hold the average, which
        // would hide the very difference looked for.
        info.VariableRate = RatesDiffer(parseRate(Text(s, "r_frame_rate")), {anum, aden}, info.Interlaced);
        info.StillPicture = StillPicture(s, format);
        // The container's duration takes precedence; the stream's own is used only when that one
        // is missing or unreadable.
        if (info.Duration == 0) info.Duration = Decimal(s, "duration");
        info.VideoFrames = Whole(s, "nb_frames");
        info.VideoDuration = std::max(0.0, Decimal(s, "duration"));
      }
      // Looks at streams of other types as well, since a timecode may sit on a data stream. The
      // first valid one in stream order stays, and the container's tag is tried only after all of
      // them.
      if (info.Timecode.empty()) {
        std::string tc = TagLookup(Member(s, "tags"), {"timecode"});
        if (!tc.empty() && RE2::FullMatch(tc, TimecodePattern())) info.Timecode = tc;
      }
    }
  }
  if (info.Timecode.empty()) {
    std::string tc = TagLookup(Member(format, "tags"), {"timecode"});
    if (!tc.empty() && RE2::FullMatch(tc, TimecodePattern())) info.Timecode = tc;
  }
  // "." stands before the frames of drop-frame timecode, as ";" does; it is
  // kept as ";" only at the rates that drop frames, which FFmpeg accepts.
  if (size_t dot = info.Timecode.find('.'); dot != std::string::npos) {
    // Needs the frame rate, so it comes after the streams are read: 01:00:00.02 becomes
    // 01:00:00;02 at 30000/1001 and 01:00:00:02 at 25/1.
    const bool drops = info.FrameRateDen == 1001 && (info.FrameRateNum == 30000 || info.FrameRateNum == 60000);
    info.Timecode[dot] = drops ? ';' : ':';
  }

  const json& ftags = Member(format, "tags");
  if (std::string created = TagLookup(ftags, {"creation_time"}); !created.empty()) {
    // A time that can't be parsed leaves CreatedAt unset and does not fail the clip.
    if (auto t = Timestamp::Parse(created)) info.CreatedAt = t->FormatUTCSpace();
  }
  info.Make = TagLookup(ftags, {"make", "com.apple.quicktime.make", "manufacturer"});
  info.Model = TagLookup(ftags, {"model", "com.apple.quicktime.model"});

  // Tested before the duration, so a sound-only file is reported as having no picture even when
  // its length is unknown too.
  if (!chosen) return WrapWithText(ErrNoPicture(), name + " has no picture");
  if (!(info.Duration > 0)) return NewError(name + " has no readable duration");
  return info;
}

Result<std::string> SourceID(const std::string& path, const std::string& cardLabel, const std::string& relPath) {
  std::error_code ec;
  const fs::path p = U8Path(path);
  // The system's own errors, as they are: the caller names the file.
  auto size = fs::file_size(p, ec);
  if (ec) return NewError(ec.message());
  auto mtime = fs::last_write_time(p, ec);
  if (ec) return NewError(ec.message());
  auto sys = std::chrono::file_clock::to_sys(mtime);
  // Whole seconds, so fractions of a second in the file time do not alter the ID. floor rounds
  // downwards for times before 1970 too.
  auto secs = std::chrono::floor<std::chrono::seconds>(sys.time_since_epoch()).count();

  // Cleared so that SystemText can't report an error left over from an earlier call.
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) return NewError(SystemText(errno, "the file could not be opened"));

  // Both kinds of slash count as one, so a path gives the same ID whichever of them it is written
  // with.
  std::string rel = relPath;
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  // The prefix, the fields and their order are all part of the ID; a change to any of them gives
  // every file a new one. Label "A001" and path "DCIM\Clip1.MOV" enter as "a001|dcim/clip1.mov".
  std::string header = "torvan-source-v1|" + LowerUnicode(cardLabel) + "|" + LowerUnicode(rel) + "|" +
                       std::to_string(size) + "|" + std::to_string(secs) + "|";

  platform::Sha1 sha1;
  if (!sha1.Ok()) return NewError("SHA-1 is not available");
  sha1.Update(header);

  // At most the first 4 MiB are hashed, in up to 16 reads of 256 KiB, so a long clip costs no more
  // than a short one. The size in the header still tells apart files that begin alike but differ
  // in length.
  constexpr std::streamsize kLimit = 4 * 1024 * 1024;
  std::vector<char> buf(256 * 1024);
  std::streamsize left = kLimit;
  while (left > 0) {
    in.read(buf.data(), std::min<std::streamsize>(left, static_cast<std::streamsize>(buf.size())));
    std::streamsize got = in.gcount();
    if (got > 0) sha1.Update(std::string_view(buf.data(), static_cast<size_t>(got)));
    left -= got;
    // A short last read sets the end and the failure flag together. The bytes are therefore hashed
    // first, and the end is tested before the failure, or a file under 4 MiB would be reported as
    // unreadable.
    if (in.eof()) break;
    if (!in) return NewError(SystemText(errno, "the file could not be read"));
  }

  const auto digest = sha1.Final();
  // Two lower-case digits per byte, so the 20 bytes of SHA-1 give 40 characters; `two` has a third
  // place for the closing zero.
  std::string hex;
  char two[3];
  for (std::uint8_t byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

}  // namespace torvan
