// What every fuzz target shares: a check that stops the run loudly (libFuzzer
// and the replay driver both see the abort and keep the input), and a
// scratch folder of the process for targets that read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvan::fuzz {

// Aborts with `what` (the property that did not hold) when `ok` is false.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// The input as text.
inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input split at its first line feed: the line before it, and the rest.
// Without one, the first part is empty and the rest is all of it.
inline std::pair<std::string_view, std::string_view> SplitLine(std::string_view in) {
  const auto nl = in.find('\n');
  if (nl == std::string_view::npos) return {{}, in};
  return {in.substr(0, nl), in.substr(nl + 1)};
}

// True when `s` is well-formed UTF-8: no stray or missing continuation
// bytes, no over-long forms, no surrogates, nothing above U+10FFFF.
inline bool ValidUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, c = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if ((n == 2 && c < 0x800) || (n == 3 && c < 0x10000) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// A folder of this process's own under the temporary folder, made on first
// use and removed when the process ends normally.
const std::filesystem::path& ScratchDir();

// Empties `dir` (made if missing) and returns it.
std::filesystem::path Fresh(const std::filesystem::path& dir);

}  // namespace torvan::fuzz
