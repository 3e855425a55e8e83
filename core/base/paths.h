// Paths and UTF-8 text. Paths are kept as UTF-8 text in records; these turn
// them into std::filesystem paths and back without going through the
// system's narrow code page (which on Windows is not UTF-8).
#pragma once

#include <filesystem>
#include <optional>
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

// The last element of a path written with "\" or "/" (a file's or folder's
// name), trailing separators ignored.
inline std::string LastPathElement(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// True when `text` is well-formed UTF-16: every surrogate is one of a pair.
template <class Char>
bool IsWellFormedUtf16(std::basic_string_view<Char> text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<char32_t>(text[i]);
    if (c >= 0xDC00 && c <= 0xDFFF) return false;  // a trail without its lead
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size()) return false;
      const auto next = static_cast<char32_t>(text[i + 1]);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// The UTF-8 text of a path the system handed over, or nothing when it has
// none: on Windows a name may hold a lone UTF-16 surrogate, which no UTF-8
// text can name (and PathText would throw on it).
inline std::optional<std::string> PathTextOf(const std::filesystem::path& path) {
  using Char = std::filesystem::path::value_type;
  if constexpr (sizeof(Char) == 2) {
    if (!IsWellFormedUtf16(std::basic_string_view<Char>(path.native()))) return std::nullopt;
  }
  return PathText(path);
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
