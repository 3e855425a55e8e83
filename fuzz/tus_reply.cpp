// The tus replies: an "Upload-Offset" value, and a creation reply's
// "Location" resolved against the upload endpoint. An offset reads exactly
// when it is a decimal 64-bit number; a location resolves only to an https
// address that uploads may go to.
#include <charconv>

#include "check.h"
#include "core/upload/tus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using torvan::fuzz::Check;
  const std::string_view text = torvan::fuzz::Text(data, size);

  // The whole input as an offset value, checked against the library reader.
  std::string_view digits = text;
  if (digits.starts_with('+') && !digits.substr(1).starts_with('-')) digits.remove_prefix(1);
  std::int64_t want = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
  const bool reads = ec == std::errc() && end == digits.data() + digits.size();
  const auto offset = torvan::tusUploadOffset(text);
  Check(offset.has_value() == reads, "an offset reads exactly when it is a 64-bit decimal number");
  if (offset) Check(*offset == want, "an offset reads as its number");

  // The first line as the endpoint (a default one when it is empty), the
  // rest as the location.
  auto [endpoint, location] = torvan::fuzz::SplitLine(text);
  if (endpoint.empty()) endpoint = "https://uploads.example.com/files/";
  auto resolved = torvan::tusLocation(endpoint, location);
  if (resolved) {
    Check(!torvan::CheckUploadAddress(*resolved), "a resolved location is an https address uploads may go to");
  }
  return 0;
}
