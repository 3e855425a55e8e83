// The system's proxy on Linux: programs follow the environment's variables
// (https_proxy, all_proxy, no_proxy), which libcurl reads by itself, so there
// is no other setting to ask for.
#include "core/platform/platform.h"

namespace torvan::platform {

std::optional<ProxySettings> UserProxySettings() { return std::nullopt; }

Result<std::string> ProxyFromScript(const std::string&, const ProxySettings&) {
  return NewError("this system has no proxy configuration scripts");
}

}  // namespace torvan::platform
