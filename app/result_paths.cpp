/*
 * Builds names and touches no disk. The reference passes through SafeFolderName before it joins a
 * path, so it can't add folder levels of its own.
 */
#include "app/result_paths.h"

#include "core/base/paths.h"
#include "core/roughcut/result_package.h"

namespace torvan::app {

std::filesystem::path ResultPackageFile(const std::filesystem::path& dataDir, const std::string& reference) {
  return dataDir / U8Path("result-" + SafeFolderName(reference) + ".zip");
}

std::filesystem::path ResultDestination(const std::filesystem::path& chosen, const std::string& reference) {
  return chosen / U8Path(SafeFolderName("Torvan Dedud Cut " + reference));
}

}  // namespace torvan::app
