// Paths and UTF-8 text. Paths are kept as UTF-8 text in records; these turn
// them into std::filesystem paths and back without going through the
// system's narrow code page (which on Windows is not UTF-8).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace torvan {

inline std::filesystem::path U8Path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathText(const std::filesystem::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

// The program at UTF-8 `program` with a relative path pinned to the current
// folder, so a child started in another folder still finds it. Empty and
// absolute paths, and paths that can't be made absolute, stay as they are.
inline std::filesystem::path ProgramPath(std::string_view program) {
  std::filesystem::path p = U8Path(program);
  if (p.empty() || p.is_absolute()) return p;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs;
}

}  // namespace torvan
