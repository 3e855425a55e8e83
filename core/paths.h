// Paths and UTF-8 text. Paths are kept as UTF-8 text in records; these turn
// them into std::filesystem paths and back without going through the
// system's narrow code page (which on Windows is not UTF-8).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torvan {

inline std::filesystem::path U8Path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathText(const std::filesystem::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace torvan
