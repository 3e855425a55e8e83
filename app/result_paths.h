// Where a finished rough cut goes: the package file while it downloads and
// the folder it is unpacked into. Both names are built from the order's
// reference, which comes from the service, so both are made safe first.
#pragma once

#include <filesystem>
#include <string>

namespace torvan::app {

// "result-" + the reference made safe + ".zip", in the data folder.
std::filesystem::path ResultPackageFile(const std::filesystem::path& dataDir, const std::string& reference);

// The chosen folder joined with the safe form of "Torvan Dedud Cut " + the reference.
std::filesystem::path ResultDestination(const std::filesystem::path& chosen, const std::string& reference);

}  // namespace torvan::app
