// Plain libcurl requests for the references of the network benchmarks: each
// request on a new easy handle run with curl_easy_perform in this process, so
// a reference pays for its connection and TLS set-up as our client does, but
// not for starting a program.
//
//   bench::RawRequest r{.Method = "PATCH", .URL = address, .Headers = {...}};
//   r.Upload = file;  r.UploadOffset = 0;  r.UploadLength = n;
//   bench::RawReply reply = bench::RawFetch(settings, r);   // exits on failure
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/service/http_settings.h"

namespace torvan::bench {

struct RawRequest {
  std::string Method = "GET";  // GET, HEAD, POST or PATCH
  std::string URL{};
  std::vector<std::string> Headers{};  // "Name: value"; "Name:" drops one of curl's own
  std::string Body{};                  // POST: sent as it is
  // PATCH: UploadLength bytes of this file from UploadOffset, read as curl
  // asks for them.
  std::FILE* Upload = nullptr;
  std::int64_t UploadOffset = 0;
  std::int64_t UploadLength = 0;
  // The reply body goes here when set, else into RawReply::Body.
  std::FILE* SaveTo = nullptr;
};

struct RawReply {
  long Status = 0;
  std::string Head;  // the header lines as they came
  std::string Body;

  // The first header field of that name (case-insensitive); empty when absent.
  std::string Header(std::string_view name) const;
};

// Sends `request` with the CA file and connection redirections of `settings`
// (certificates verified); exits the benchmark when the transfer fails.
RawReply RawFetch(const HTTPSettings& settings, const RawRequest& request);

}  // namespace torvan::bench
