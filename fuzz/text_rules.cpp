// The rules on typed and received text: which service origins are allowed,
// how a typed order code is normalised, and the folder name a display name
// becomes. Each is checked against what it promises.
#include <algorithm>
#include <cctype>

#include "check.h"
#include "core/base/text.h"
#include "core/roughcut/result_package.h"
#include "core/service/client.h"
#include "core/service/guest.h"
#include "core/store/site.h"

namespace {

using torvan::fuzz::Check;

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which bytes from 0x80 up are wherever char is
  // signed, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An https origin of the service's domain or a sub-domain, nothing after the
// host but one "/".
bool AllowedByHand(std::string_view text) {
  std::string t = Lower(torvan::TrimSpace(text));
  if (!t.starts_with("https://")) return false;
  std::string host = t.substr(8);
  if (host.ends_with('/')) host.pop_back();
  if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
      })) {
    return false;
  }
  const std::string& domain = torvan::kServiceDomain;
  // The dot in front stops a host that merely ends in the same letters: for the domain
  // "example.com", "my.example.com" passes and "myexample.com" does not.
  return host == domain || host.ends_with("." + domain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = torvan::fuzz::Text(data, size);

  Check(torvan::AllowedSite(text) == AllowedByHand(text), "an origin is allowed exactly by the domain rule");

  const std::string code = torvan::NormaliseCode(text);
  // The alphabet has 32 symbols: it leaves out I, O, 0 and 1.
  Check(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789") == std::string::npos,
        "a code holds only symbols of the code alphabet");
  Check(torvan::NormaliseCode(code) == code, "a normalised code stays as it is");
  // Only pure ASCII input is compared with this model, in which "ab-i1 2" becomes "AB-I1 2" and
  // then "AB2". Other input has to meet just the two checks above.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper.erase(std::remove_if(upper.begin(), upper.end(),
                               [](char c) { return std::string_view("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").find(c) ==
                                                   std::string_view::npos; }),
                upper.end());
    Check(code == upper, "ASCII text is upper-cased and filtered");
  }

  const std::string folder = torvan::SafeFolderName(text);
  // This must hold for empty input too, and front() and back() below need a string that is not
  // empty.
  Check(!folder.empty() && folder.size() <= 80, "a folder name has 1 to 80 bytes");
  Check(torvan::IsValidUtf8(folder), "a folder name is UTF-8");
  // Read as unsigned, the bytes of multi-byte UTF-8 characters are 128 or more and pass the
  // control test; as signed chars they could be negative and fail it.
  for (unsigned char c : folder) {
    Check(c >= 32 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) == std::string_view::npos,
          "a folder name holds no control or reserved character");
  }
  Check(folder.front() != '.' && folder.front() != ' ' && folder.back() != '.' && folder.back() != ' ',
        "a folder name neither starts nor ends with a dot or a blank");
  Check(torvan::SafeFolderName(folder) == folder, "a safe folder name stays as it is");
  return 0;
}
