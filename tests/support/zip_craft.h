// Writes zip archives byte by byte, so tests can make packages that ordinary
// writers refuse to make: lying sizes and CRCs, links, hostile names, shared
// data, data descriptors and ZIP64 fields with any values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvan::test {

struct CraftEntry {
  std::string Name;
  // The content is Data repeated Repeat times (so large entries stay cheap).
  std::string Data;
  std::uint64_t Repeat = 1;
  bool Deflate = true;
  // What the headers claim; the real values when unset.
  std::optional<std::uint64_t> DeclaredSize{};
  std::optional<std::uint32_t> Crc{};
  // General purpose flags: 0x1 marks the entry encrypted. 0x8 writes a data
  // descriptor after the data and zeros in the local header.
  std::uint16_t Flags = 0;
  // A Unix mode (type and permissions, e.g. 0100644 or 0120777) recorded as
  // made on Unix; unset records the entry as made on DOS with no attributes.
  std::optional<std::uint32_t> UnixMode{};
  // Writes ZIP64 fields even when the values would fit in 32 bits.
  bool Zip64 = false;
  // Points this entry's directory record at an earlier entry's local header
  // and data instead of writing its own (overlapping entries).
  std::optional<std::size_t> ShareDataOf{};
};

// The archive's bytes.
std::string CraftZip(const std::vector<CraftEntry>& entries);
// Writes the archive to `path`.
void WriteCraftedZip(const std::filesystem::path& path, const std::vector<CraftEntry>& entries);

// CRC-32 of `data`.
std::uint32_t Crc32(const std::string& data);

}  // namespace torvan::test
