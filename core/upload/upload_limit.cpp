/*
 * Keeps the cap as one number in a small JSON file and converts it between typed text, that file
 * and bytes per second. Typed text goes through ParseUploadLimit, the number is stored by
 * SaveUploadLimit and read back by LoadUploadLimit, and LimitBytes turns it into a rate. The four
 * share one range test, Usable, and 0 stands for no cap. ParseUploadLimit keeps refused text apart
 * from that by returning nothing.
 */
#include "core/upload/upload_limit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/paths.h"
#include "core/platform/platform.h"

namespace torvan {
namespace fs = std::filesystem;

namespace {

// Zero fails this test too, so callers treat "no cap" and a number out of range through the same
// branch.
bool Usable(double mb) { return std::isfinite(mb) && mb >= kMinUploadLimit && mb <= kMaxUploadLimit; }

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

double LoadUploadLimit(const fs::path& dataDir) {
  std::ifstream in(dataDir / kUploadLimitFile, std::ios::binary);
  if (!in) return 0;
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions turned off, broken or empty text gives a discarded value, which is not an
  // object and so ends as 0 below.
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return 0;
  const auto it = doc.find("mb_per_second");
  if (it == doc.end() || !it->is_number()) return 0;
  const double mb = it->get<double>();
  return Usable(mb) ? mb : 0;
}

Error SaveUploadLimit(const fs::path& dataDir, double mbPerSecond) {
  const fs::path path = dataDir / kUploadLimitFile;
  if (!Usable(mbPerSecond)) {
    // Removing a file that does not exist is no error, so clearing a cap that was never set
    // succeeds.
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return NewError(ec.message() + " (" + PathText(path) + ")");
    return {};
  }
  const std::string body = nlohmann::json{{"mb_per_second", mbPerSecond}}.dump() + "\n";
  return platform::WriteFileReplacing(path, body);
}

std::int64_t LimitBytes(double mbPerSecond) {
  if (!Usable(mbPerSecond)) return 0;
  return std::max<std::int64_t>(1, std::llround(mbPerSecond * 1e6));
}

std::optional<double> ParseUploadLimit(std::string_view text) {
  std::string s = Lower(text);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  // A unit counts only at the very end, hence the trimming before this; "2 MB/s" leaves "2 ",
  // trimmed again below.
  for (const char* unit : {"mb/s", "mbps", "mb"}) {
    if (auto at = s.rfind(unit); at != std::string::npos && at + std::string_view(unit).size() == s.size()) {
      s.erase(at);
      break;
    }
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
  if (s.empty() || s == "off" || s == "none" || s == "no limit") return 0.0;
  // Either decimal mark, read the same whatever the system's number format:
  // digits with at most one mark between or around them, and nothing else.
  std::replace(s.begin(), s.end(), ',', '.');
  if (s.find_first_not_of("0123456789.") != std::string::npos || std::count(s.begin(), s.end(), '.') > 1 ||
      s == ".") {
    return std::nullopt;
  }
  if (s.front() == '.') s.insert(s.begin(), '0');
  if (s.back() == '.') s.pop_back();
  double mb = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mb, std::chars_format::fixed);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;  // too large or too small to hold
  // "0.00" means no cap and must be caught before Usable, which would refuse it as it does 0.001.
  if (mb == 0) return 0.0;
  if (!Usable(mb)) return std::nullopt;
  return mb;
}

}  // namespace torvan
