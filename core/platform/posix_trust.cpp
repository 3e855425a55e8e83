// The service's certificate on Linux: OpenSSL checks the chain and the host
// name itself during the handshake (curl asks it to), against the system's
// roots, so nothing is left to do after it.
#include "core/platform/platform.h"

namespace torvan::platform {

std::string UntrustedServer(const void*, const std::string&) { return {}; }

}  // namespace torvan::platform
