// File helpers built on each system's own primitives.
#include <system_error>

#include "core/platform/platform.h"

namespace torvan::platform {

Error WriteFileReplacing(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  Error err = WriteFileSynced(tmp, data);
  if (!err) err = ReplaceFile(tmp, path);
  if (err) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
  }
  return err;
}

}  // namespace torvan::platform
