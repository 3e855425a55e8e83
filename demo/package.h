// The demo's result package: a zip of the three timelines, the AV script and
// the transcript note, in the layout the program unpacks.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "demo/timelines.h"

namespace torvan::demo {

// The package's entries, in order: name in the archive and content.
std::vector<std::pair<std::string, std::string>> PackageEntries(const Film& film);

// Writes the package of `film` to `zipFile` (replacing it).
Error WritePackage(const Film& film, const std::filesystem::path& zipFile);

}  // namespace torvan::demo
