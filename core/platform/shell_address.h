// What the shell's "open" is given on either system: only plain web
// addresses, since the shell would just as well open a local file or start
// whatever program handles another scheme.
#pragma once

#include <algorithm>
#include <string_view>

namespace torvan::platform {

// True for "https://" (in any letter case) followed by at least one
// character, with no blanks, control characters or quotes anywhere.
inline bool IsPlainHTTPSAddress(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  const bool https = url.size() > kScheme.size() &&
                     std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                                [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
  const bool plain = std::none_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == 0x7f;
  });
  return https && plain;
}

}  // namespace torvan::platform
