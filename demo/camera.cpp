/*
 * Turns a clip's recorded details into a Camera and does the frame and timecode arithmetic built
 * on it. CameraFromJSON fills the struct; ReadCameraFile comes after it, since it needs the path
 * and rate, and adds what the file itself tells. RateOf stands between the raw fraction and the
 * calculations, so an unknown or odd rate becomes 25/1 and no division meets a zero.
 * TimecodeFrames and FormatTimecode undo each other for valid timecodes within one day, provided
 * both count drop-frame or neither does.
 */
#include "demo/camera.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/base/json_strict.h"

namespace torvan::demo {

using nlohmann::json;

Result<Camera> CameraFromJSON(std::string_view body) {
  Camera c;
  Error err = jsonstrict::Decoded([&] {
    json doc = jsonstrict::ParseObject(body);
    jsonstrict::Int(doc, "version_id", c.VersionID);
    jsonstrict::Text(doc, "source_id", c.SourceID);
    jsonstrict::Text(doc, "original_filename", c.FileName);
    jsonstrict::Text(doc, "original_path", c.Path);
    jsonstrict::Text(doc, "card_label", c.CardLabel);
    jsonstrict::Int(doc, "original_size_bytes", c.Size);
    jsonstrict::Int(doc, "frame_rate_num", c.RateNum);
    jsonstrict::Int(doc, "frame_rate_den", c.RateDen);
    jsonstrict::Text(doc, "start_timecode", c.Timecode);
    jsonstrict::Float(doc, "duration_seconds", c.Duration);
    jsonstrict::Int(doc, "width_px", c.Width);
    jsonstrict::Int(doc, "height_px", c.Height);
    jsonstrict::Int(doc, "audio_channels", c.AudioChannels);
    // The two lists differ only in key and target, so they share one loop; a list that comes back
    // null leaves its target empty.
    for (auto [key, list] : {std::pair{"sound_events", &c.Sound}, std::pair{"shot_changes", &c.Shots}}) {
      const json* events = jsonstrict::List(doc, key);
      if (!events) continue;
      for (const json& e : *events) {
        if (!e.is_object()) jsonstrict::Fail(key, "a list of objects", e);
        list->push_back(EventFromJSON(e));
      }
    }
  });
  if (err) return err;
  if (c.SourceID.empty()) return NewError("the camera details name no clip");
  // A length of 0 is read as unknown further on, so a bad duration does not fail the whole clip as
  // a missing source_id does.
  if (!std::isfinite(c.Duration) || c.Duration < 0) c.Duration = 0;
  return c;
}

void ReadCameraFile(std::stop_token cancel, const Tools& tools, Camera& c) {
  if (c.Path.empty() || tools.FFprobe.empty()) return;
  auto info = Probe(std::move(cancel), tools, c.Path);
  if (!info) return;
  const Rate rate = RateOf(c);
  // The file's frame count holds only at the file's own rate. When the clip is recorded at
  // another, the picture's duration is converted instead: 10 seconds at 25/1 gives 250 frames.
  const bool sameRate = info->FrameRateNum == rate.Num && info->FrameRateDen == rate.Den;
  if (sameRate && info->VideoFrames > 0) {
    c.PictureFrames = info->VideoFrames;
  } else if (info->VideoDuration > 0) {
    c.PictureFrames = std::llround(info->VideoDuration * rate.FPS());
  }
  if (info->AudioRate > 0) c.AudioRate = info->AudioRate;
}

int64_t Rate::Base() const {
  const int64_t base = static_cast<int64_t>(std::llround(FPS()));
  // FormatTimecode divides by this, so a rate that rounds to 0 still has to give 1.
  return base > 0 ? base : 1;
}

bool Rate::DropsFrames() const { return Den == 1001 && (Num == 30000 || Num == 60000); }

Rate RateOf(const Camera& c) {
  // Rates outside anything a camera records are taken as unknown.
  if (c.RateNum <= 0 || c.RateDen <= 0 || c.RateNum > 1'000'000 || c.RateDen > 1'000'000) return {};
  // Both parts can be in range while their ratio is not: 1/1000 gives 0.001 frames per second and
  // falls back to 25/1.
  const double fps = double(c.RateNum) / double(c.RateDen);
  if (fps < 1 || fps > 1000) return {};
  return {c.RateNum, c.RateDen};
}

int64_t PictureFrames(const Camera& c) {
  if (c.PictureFrames > 0) return c.PictureFrames;
  const double frames = c.Duration * RateOf(c).FPS();
  // The upper bound keeps the value within what llround can return as a 64-bit integer.
  return std::isfinite(frames) && frames > 0 && frames < 1e15 ? std::llround(frames) : 0;
}

double PictureSeconds(const Camera& c) {
  if (c.PictureFrames <= 0) return c.Duration;
  const Rate r = RateOf(c);
  // Multiplies by the exact fraction rather than a rounded rate: 300 frames at 30000/1001 last
  // 10.01 seconds.
  return double(c.PictureFrames) * double(r.Den) / double(r.Num);
}

namespace {

// The four numbers of "HH:MM:SS:FF" and the separator before the frames.
struct TimecodeParts {
  int64_t Parts[4] = {0, 0, 0, 0};
  char FrameSeparator = ':';
};

// Reads four numbers of any digit count, so "1:2:3:4" is accepted. Each separator may be any of
// the three signs, but only the last one is kept, because it alone marks drop-frame.
std::optional<TimecodeParts> ReadTimecode(std::string_view tc) {
  TimecodeParts out;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= tc.size() || (tc[at] != ':' && tc[at] != ';' && tc[at] != '.')) return std::nullopt;
      if (i == 3) out.FrameSeparator = tc[at];
      ++at;
    }
    const char* begin = tc.data() + at;
    auto [end, ec] = std::from_chars(begin, tc.data() + tc.size(), out.Parts[i]);
    // from_chars accepts a minus sign, so negative numbers have to be refused here.
    if (ec != std::errc() || end == begin || out.Parts[i] < 0) return std::nullopt;
    at += static_cast<std::size_t>(end - begin);
  }
  // Text left over after the fourth number makes the whole timecode unreadable. The limits on the
  // parts also keep the frame arithmetic far from overflow.
  if (at != tc.size() || out.Parts[0] > 999 || out.Parts[1] > 59 || out.Parts[2] > 59 || out.Parts[3] > 999) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

bool DropFrame(std::string_view timecode, const Rate& rate) {
  const auto tc = ReadTimecode(timecode);
  return tc && rate.DropsFrames() && tc->FrameSeparator != ':';
}

int64_t TimecodeFrames(std::string_view timecode, const Rate& rate) {
  const auto tc = ReadTimecode(timecode);
  if (!tc) return 0;
  const auto& [h, m, s, f] = tc->Parts;
  const int64_t base = rate.Base();
  int64_t frames = ((h * 60 + m) * 60 + s) * base + f;
  if (rate.DropsFrames() && tc->FrameSeparator != ':') {
    // Two frame numbers (four at 59.94) are left out at the start of every
    // minute but each tenth.
    const int64_t minutes = h * 60 + m;
    // base / 15 gives 2 at base 30 and 4 at base 60. For "00:10:00;00" at 29.97, 18000 loses 2 for
    // each of 9 minutes, giving 17982.
    frames -= base / 15 * (minutes - minutes / 10);
  }
  return std::max<int64_t>(frames, 0);
}

std::string FormatTimecode(int64_t frames, const Rate& rate, bool dropFrame) {
  const int64_t base = rate.Base();
  if (frames < 0) frames = 0;
  dropFrame = dropFrame && rate.DropsFrames();
  if (dropFrame) {
    // Puts the skipped numbers back, so that the plain division below yields the right digits. At
    // 29.97 ten minutes hold 17982 frames and a minute with skipped numbers 1798. The first minute
    // of each ten skips none, which is why drop is taken off rest first: frame 1799 stays 1799
    // ("00:00:59;29"), while frame 1800 gains 2 and becomes "00:01:00;02".
    const int64_t drop = base / 15;
    const int64_t perTenMinutes = base * 600 - drop * 9;
    const int64_t perMinute = base * 60 - drop;
    const int64_t tens = frames / perTenMinutes;
    const int64_t rest = frames % perTenMinutes;
    frames += drop * 9 * tens + (rest > drop ? drop * ((rest - drop) / perMinute) : 0);
  }
  const int64_t ff = frames % base;
  const int64_t secs = frames / base;
  char buf[64];
  // Hours wrap at 24, as on a clock, so a count of 25 hours shows as 01.
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>((secs / 3600) % 24),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60), dropFrame ? ';' : ':',
                static_cast<long long>(ff));
  return buf;
}

}  // namespace torvan::demo
