// Built-in settings of the service: its domain and the default origin. Kept in
// one place; everything else takes them from here.
#pragma once

#include <string>

namespace torvan {

// The service's domain: origins on it or any of its sub-domains are accepted.
inline const std::string kServiceDomain = "torvan.com";
// The service origin used unless a valid override is given.
inline const std::string kDefaultSite = "https://www.torvan.com";

}  // namespace torvan
