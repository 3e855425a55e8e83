// Small helpers for the discovery tests: files of a chosen size built in a
// temporary folder, and the relative paths of what was found.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/footage/discovery.h"

namespace torvan::test {

// A file of `size` bytes: a short distinct head, the rest left sparse.
inline void MakeFile(const std::filesystem::path& path, uintmax_t size, const std::string& head = {}) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = head.empty() ? path.filename().string() : head;
    if (text.size() > size) text.resize(size);
    out << text;
    if (!out) throw std::runtime_error("could not create " + path.string());
  }
  std::filesystem::resize_file(path, size);
}

// The relative paths of found files with "/" between elements, in order.
inline std::vector<std::string> RelPaths(const std::vector<Found>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) {
    std::string rel = f.RelPath;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back(rel);
  }
  return out;
}

// "a/b" with this system's separator.
inline std::string Native(std::string generic) {
  std::replace(generic.begin(), generic.end(), '/', static_cast<char>(std::filesystem::path::preferred_separator));
  return generic;
}

// A path from UTF-8 text, and back.
inline std::filesystem::path U8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string Text(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace torvan::test
