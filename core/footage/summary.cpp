#include "core/footage/summary.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace torvan {

std::string FmtDur(double seconds) {
  // A negative, NaN or absurdly large value can't be a running time; writing
  // it as nothing rather than casting it keeps the conversion defined.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e15) seconds = 0;
  const long long total = std::llround(seconds);
  char buf[64];
  if (total < 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lldh %02lldm", total / 3600, (total % 3600) / 60);
  }
  return buf;
}

std::string FmtNumber(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace torvan
