// Volumes on Linux: a card is a mounted file system. The mount table comes
// from /proc/self/mountinfo; labels come from the links that udev keeps in
// /dev/disk/by-label, which any user may read (the devices themselves are
// readable only by root).
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/platform/platform.h"

namespace torvan::platform {
namespace fs = std::filesystem;

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The kernel writes space, tab, newline and backslash in mount fields as
// \ooo (three octal digits).
std::string UnescapeOctal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && IsOctal(s[i + 1]) && IsOctal(s[i + 2]) && IsOctal(s[i + 3])) {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// udev writes bytes that are not safe in a device link name as \xHH.
std::string UnescapeHex(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && HexValue(s[i + 2]) >= 0 && HexValue(s[i + 3]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 2]) * 16 + HexValue(s[i + 3])));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A folder path compared without a trailing separator or "." elements.
fs::path Normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

std::vector<MountEntry> ReadMounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  // Each line: id parent major:minor root point options [optional…] - type source super-options
  std::vector<MountEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;

    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    if (fields.size() < 7) continue;
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    MountEntry m;
    m.Point = fs::path(UnescapeOctal(fields[4]));
    if (dash + 2 < fields.size()) m.Source = UnescapeOctal(fields[dash + 2]);
    out.push_back(std::move(m));
  }
  return out;
}

std::string MountLabel(const fs::path& point, const std::vector<MountEntry>& mounts, const fs::path& labelDir) {
  fs::path want = Normal(point);
  const MountEntry* mount = nullptr;
  for (const auto& m : mounts) {
    if (Normal(m.Point) == want) mount = &m;
  }
  if (!mount || mount->Source.empty() || mount->Source.front() != '/') return "";
  std::error_code ec;
  fs::directory_iterator it(labelDir, ec);
  if (ec) return "";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code same;
    if (fs::equivalent(it->path(), mount->Source, same) && !same) {
      return UnescapeHex(it->path().filename().string());
    }
  }
  return "";
}

std::string VolumeLabel(const fs::path& root) { return MountLabel(root, ReadMounts(), "/dev/disk/by-label"); }

std::vector<fs::path> MountPoints() {
  std::vector<fs::path> out;
  for (auto& m : ReadMounts()) out.push_back(std::move(m.Point));
  return out;
}

}  // namespace torvan::platform
