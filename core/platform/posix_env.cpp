// Environment variables as paths on Linux, where a path is the variable's
// bytes as they are.
#include <cstdlib>

#include "core/platform/platform.h"

namespace torvan::platform {

std::filesystem::path EnvPath(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::filesystem::path(v) : std::filesystem::path();
}

}  // namespace torvan::platform
