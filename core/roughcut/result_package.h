// The rough-cut result package: unpacking it with strict limits on names and
// sizes, the folder name it goes into, and the error text of a reply that is
// not it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/service/client.h"
#include "core/base/error.h"

namespace torvan {

// The most a package may declare in total for the entries that are written.
inline constexpr std::uint64_t kMaxResultUnpacked = std::uint64_t{1} << 30;  // 1 GiB

// What ExtractResult wrote: the full paths of the written files in archive
// order, and the error that stopped it (empty on success). Files written
// before a failure stay on disk and are listed.
struct Extraction {
  std::vector<std::filesystem::path> Files;
  Error Err;
};

// Unpacks the zip file `zipFile` into `destination` (created with its missing
// parents). Only regular file entries with plain relative names are written;
// folders, links, special entries and names that could leave the destination
// are skipped.
Extraction ExtractResult(const std::filesystem::path& zipFile, const std::filesystem::path& destination);

// What UnpackResult did: the folder the rough cut went into, its files (full
// paths, in archive order), and the error that stopped it (empty on success;
// then there is no folder and no file).
struct Placement {
  std::filesystem::path Folder;
  std::vector<std::filesystem::path> Files;
  Error Err;
};

// Unpacks the zip file `zipFile` (as ExtractResult does) to `destination`
// without ever writing over anything there: the entries go into a fresh
// hidden folder beside the destination ("." + its name + ".unpacking-" and a
// random part), which takes its place only once every entry has unpacked.
// When something already stands at the destination (the rough cut saved
// before, perhaps edited since), the folder takes the first free name of
// "<destination> (2)", "<destination> (3)", …; an empty folder at a name is
// taken over. On a failure the fresh folder is removed again: nothing has
// changed beside the destination.
Placement UnpackResult(const std::filesystem::path& zipFile, const std::filesystem::path& destination);

// A Windows-safe folder name made from a display name: no control or
// reserved characters, no blanks or dots at the ends, at most 80 bytes of
// UTF-8 (cut between characters), "Dedud cut" when nothing is left.
std::string SafeFolderName(std::string_view name);

// The text of the first "error":"…" member of a reply that was not decoded as
// JSON, as it stands (escapes are not decoded); `fallback` when there is no
// such member or its text is empty.
std::string jsonError(std::string_view body, std::string fallback);

}  // namespace torvan
