// Points in time as the queue file keeps them: an instant plus the zone offset
// of the clock that made it, written as RFC 3339 with fractional seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvan {

struct Timestamp {
  int64_t UnixSeconds = kZeroSeconds;  // seconds since 1970-01-01T00:00:00Z
  int32_t Nanos = 0;                    // 0..999,999,999
  int32_t OffsetSeconds = 0;            // zone offset, east positive

  // 0001-01-01T00:00:00Z, the zero time.
  static constexpr int64_t kZeroSeconds = -62135596800;

  bool IsZero() const { return UnixSeconds == kZeroSeconds && Nanos == 0; }
  // The current time with the local zone's offset.
  static Timestamp Now();
  // RFC 3339 with trailing zeros of the fraction dropped ("Z" for UTC).
  std::string Format() const;
  // Reads RFC 3339 ("T" between date and time, up to nine fraction digits,
  // "Z" or a signed hh:mm offset). Nothing when it does not read.
  static std::optional<Timestamp> Parse(std::string_view text);
  // "YYYY-MM-DD hh:mm:ss" in UTC.
  std::string FormatUTCSpace() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

}  // namespace torvan
