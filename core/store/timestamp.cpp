/*
 * Turns instants into RFC 3339 text and back with integer calendar arithmetic. An instant is held
 * as UTC seconds plus nanoseconds, and the offset only shifts the clock shown: Format adds it
 * before splitting into fields, Parse subtracts it after joining them. The day counts work with
 * years that begin in March, which puts the leap day at the end of a year.
 */
#include "core/store/timestamp.h"

#include <chrono>
#include <cstdio>

#include "core/platform/platform.h"

namespace torvan {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before. 1970-01-01 becomes year
  // 1969, era 4, day 135080 of that era, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down and keep yoe
  // within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. Without that, the era's last day, 146096,
  // would give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds down where plain division rounds toward zero: -1 over 86400 gives -1, so one second
// before 1970 falls on the previous day at 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Fields {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Fields Split(int64_t localSeconds) {
  int64_t days = FloorDiv(localSeconds, 86400);
  int64_t rest = localSeconds - days * 86400;
  Fields f{};
  CivilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<unsigned>(rest / 3600);
  f.minute = static_cast<unsigned>(rest / 60 % 60);
  f.second = static_cast<unsigned>(rest % 60);
  return f;
}

// Takes exactly n ASCII digits, with no sign or space. Text that is too short fails, and out is
// written only on success.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

Timestamp Timestamp::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  Timestamp t;
  // Rounding down keeps Nanos from going negative for a clock set before 1970.
  t.UnixSeconds = FloorDiv(ns, 1'000'000'000);
  t.Nanos = static_cast<int32_t>(ns - t.UnixSeconds * 1'000'000'000);
  t.OffsetSeconds = platform::LocalUtcOffsetSeconds(static_cast<std::time_t>(t.UnixSeconds));
  return t;
}

namespace {

// Appends `v` (not negative) as exactly `width` decimal digits, zero-padded.
void AppendDigits(std::string& out, long long v, int width) {
  // Filled from the right; width must not exceed the buffer, and digits beyond width are dropped.
  char buf[24];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

std::string Timestamp::Format() const {
  // Written by hand rather than with snprintf: the queue file holds a few of
  // these per clip and is written after every stage.
  Fields f = Split(UnixSeconds + OffsetSeconds);
  std::string out;
  out.reserve(40);
  if (f.year >= 0) {
    const std::string y = std::to_string(f.year);
    out.append(y.size() < 4 ? 4 - y.size() : 0, '0') += y;
  } else {  // as "%04lld" writes it: the sign counts toward the width
    const std::string y = std::to_string(-f.year);
    out += '-';
    out.append(y.size() < 3 ? 3 - y.size() : 0, '0') += y;
  }
  out += '-';
  AppendDigits(out, f.month, 2);
  out += '-';
  AppendDigits(out, f.day, 2);
  out += 'T';
  AppendDigits(out, f.hour, 2);
  out += ':';
  AppendDigits(out, f.minute, 2);
  out += ':';
  AppendDigits(out, f.second, 2);
  if (Nanos > 0 && Nanos < 1'000'000'000) {
    out += '.';
    int nanos = Nanos, width = 9;
    // Ends because Nanos is above zero here. 5,000,000 shrinks to 5 with width 3, written as
    // ".005".
    while (nanos % 10 == 0) {
      nanos /= 10;
      --width;
    }
    AppendDigits(out, nanos, width);
  }
  if (OffsetSeconds == 0) {
    out += 'Z';
  } else {
    int off = OffsetSeconds < 0 ? -OffsetSeconds : OffsetSeconds;
    out += OffsetSeconds < 0 ? '-' : '+';
    AppendDigits(out, off / 3600, 2);
    out += ':';
    AppendDigits(out, off / 60 % 60, 2);
  }
  return out;
}

std::string Timestamp::FormatUTCSpace() const {
  // The offset is left out, so equal instants read the same whatever zone made them; the fraction
  // is dropped.
  Fields f = Split(UnixSeconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(f.year), f.month,
                f.day, f.hour, f.minute, f.second);
  return buf;
}

std::optional<Timestamp> Timestamp::Parse(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length test comes before the direct indexing, which relies on it; Digits checks its own
  // bounds.
  if (!Digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
      !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, hour) || s[13] != ':' ||
      !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // February allows 29 here; the leap test below then refuses it for years such as 1900 but not
  // 2000.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // A tenth digit is refused, which also keeps nanos within 32 bits.
      if (pos - start >= 9) return std::nullopt;
      nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" becomes 500,000,000.
    for (size_t i = pos - start; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text unreadable.
  if (pos != s.size()) return std::nullopt;
  Timestamp t;
  int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second;
  // Local time minus offset gives UTC: 02:00 at +02:00 is midnight.
  t.UnixSeconds = local - offset;
  t.Nanos = nanos;
  t.OffsetSeconds = offset;
  return t;
}

}  // namespace torvan
