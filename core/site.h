// The service this program talks to: its domain and its default origin. The
// only place where either is written down.
#pragma once

#include <string_view>

namespace torvan {

// Origins of this domain and of its sub-domains are accepted (AllowedSite).
inline constexpr std::string_view ServiceDomain = "torvan.com";

// The origin used unless the environment names another accepted one.
inline constexpr std::string_view DefaultOrigin = "https://torvan.com";

}  // namespace torvan
