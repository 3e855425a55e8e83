#include "demo/camera.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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
  if (!std::isfinite(c.Duration) || c.Duration < 0) c.Duration = 0;
  return c;
}

int64_t Rate::Base() const {
  const int64_t base = static_cast<int64_t>(std::llround(FPS()));
  return base > 0 ? base : 1;
}

Rate RateOf(const Camera& c) {
  // Rates outside anything a camera records are taken as unknown.
  if (c.RateNum <= 0 || c.RateDen <= 0 || c.RateNum > 1'000'000 || c.RateDen > 1'000'000) return {};
  const double fps = double(c.RateNum) / double(c.RateDen);
  if (fps < 1 || fps > 1000) return {};
  return {c.RateNum, c.RateDen};
}

int64_t TimecodeFrames(std::string_view tc, const Rate& rate) {
  int64_t parts[4] = {0, 0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= tc.size() || (tc[at] != ':' && tc[at] != ';' && tc[at] != '.')) return 0;
      ++at;
    }
    const char* begin = tc.data() + at;
    auto [end, ec] = std::from_chars(begin, tc.data() + tc.size(), parts[i]);
    if (ec != std::errc() || end == begin || parts[i] < 0) return 0;
    at += static_cast<std::size_t>(end - begin);
  }
  if (at != tc.size() || parts[1] > 59 || parts[2] > 59) return 0;
  return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * rate.Base() + parts[3];
}

std::string FormatTimecode(int64_t frames, const Rate& rate) {
  const int64_t base = rate.Base();
  if (frames < 0) frames = 0;
  const int64_t ff = frames % base;
  const int64_t secs = frames / base;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>((secs / 3600) % 24),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60),
                static_cast<long long>(ff));
  return buf;
}

}  // namespace torvan::demo
