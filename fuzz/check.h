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

// A folder of this process's own under the temporary folder, made on first
// use and removed when the process ends normally.
const std::filesystem::path& ScratchDir();

// Empties `dir` (made if missing) and returns it.
std::filesystem::path Fresh(const std::filesystem::path& dir);

}  // namespace torvan::fuzz
