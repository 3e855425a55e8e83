#include "core/upload/tus.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "core/base/log.h"
#include "core/platform/crypto.h"
#include "core/service/http.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace torvan {
namespace {

// The read buffer curl sends the body from; larger than its 64 KiB default,
// which costs throughput on fast links.
constexpr long kUploadBuffer = 1L << 20;

// A decimal 64-bit integer with an optional sign and nothing else around it.
std::optional<std::int64_t> ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number so that the smallest value fits too.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int d = c - '0';
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// ---- Addresses ---------------------------------------------------------------

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

std::string Part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return {};
  std::unique_ptr<char, CurlFree> text(raw);
  return std::string(text.get());
}

Error AddressError(CURLUcode code) {
  return NewError(std::string("the upload address could not be read: ") + curl_url_strerror(code));
}

// The upload token and the footage travel only over HTTPS.
const Error& ErrNotHTTPS() {
  static const Error err = NewError("the video service gave an upload address that is not HTTPS");
  return err;
}

// Parses `text` (resolved against the address already in `u`, if any) into `u`.
Error SetURL(CURLU* u, std::string_view text) {
  if (HasControlChar(text)) return AddressError(CURLUE_MALFORMED_INPUT);
  const std::string s(text);
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return AddressError(rc);
  }
  return {};
}

Error RequireHTTPS(CURLU* u) {
  std::string scheme = Part(u, CURLUPART_SCHEME);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "https") return ErrNotHTTPS();
  return {};
}

// An absolute https address to send a request to.
Result<std::string> RequestURL(std::string_view text) {
  URLHandle u(curl_url());
  if (!u) return NewError("out of memory");
  if (Error err = SetURL(u.get(), text)) return err;
  if (Error err = RequireHTTPS(u.get())) return err;
  return Part(u.get(), CURLUPART_URL);
}

// The "Location" of a creation reply as an absolute https address: a full
// address as sent, a relative one joined to the endpoint.
Result<std::string> ResolveLocation(std::string_view endpoint, std::string_view location) {
  URLHandle alone(curl_url());
  if (!alone) return NewError("out of memory");
  if (!SetURL(alone.get(), location)) {
    if (Error err = RequireHTTPS(alone.get())) return err;
    return std::string(location);
  }
  URLHandle u(curl_url());
  if (!u) return NewError("out of memory");
  if (Error err = SetURL(u.get(), endpoint)) return err;
  if (Error err = SetURL(u.get(), location)) return err;
  if (Error err = RequireHTTPS(u.get())) return err;
  return Part(u.get(), CURLUPART_URL);
}

// ---- Requests ----------------------------------------------------------------

struct Reply {
  long Status = 0;
  http::ReplyHead Head;
  std::string Body;
};

// Runs `t` and reads the reply's head and at most `bodyLimit` bytes of its
// body. A reply whose header block arrived counts even when its body was cut
// short (by the limit or by the peer); a cancellation never does.
Result<Reply> Run(std::stop_token cancel, http::Transfer& t, std::size_t bodyLimit) {
  Reply reply;
  http::BodyBuffer body;
  body.Limit = bodyLimit;
  http::CollectHead(t.Handle(), &reply.Head);
  http::CollectBody(t.Handle(), &body);
  if (Error err = t.Perform(cancel); !http::ReplyStands(reply.Head, err)) {
    if (Is(err, ErrCancelled()) || cancel.stop_requested()) return ErrCancelled();
    return err;
  }
  reply.Status = reply.Head.Status;
  reply.Body = std::move(body.Data);
  return reply;
}

bool Success(long status) { return status >= 200 && status <= 299; }

// The body of one PATCH: a range of the open file, read as curl asks for it.
struct ChunkSource {
  std::ifstream* In = nullptr;
  std::int64_t Left = 0;
};

size_t ReadChunk(char* buffer, size_t size, size_t count, void* user) {
  auto* src = static_cast<ChunkSource*>(user);
  const auto want = static_cast<std::streamsize>(
      std::min<std::int64_t>(src->Left, static_cast<std::int64_t>(size * count)));
  if (want <= 0) return 0;
  src->In->read(buffer, want);
  const std::streamsize got = src->In->gcount();
  // The file ended early or could not be read: the request fails rather than
  // sending less than it announced.
  if (got <= 0) return CURL_READFUNC_ABORT;
  src->Left -= got;
  return static_cast<size_t>(got);
}

// The outcome of one PATCH that got a reply.
struct PatchReply {
  long Status = 0;
  std::optional<std::int64_t> Offset;  // "Upload-Offset", when it reads
};

Result<PatchReply> SendChunk(std::stop_token cancel, const std::string& url, std::ifstream& in, std::int64_t offset,
                             std::int64_t length, std::int64_t size, std::string_view origin,
                             const TusOptions& options) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return NewError("could not read the proxy file at byte " + std::to_string(offset));

  auto t = http::NewTransfer(options.HTTP);
  if (!t) return t.Err();
  CURL* e = t->Handle();
  ChunkSource source{&in, length};
  t->SetURL(url);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PATCH");
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &ReadChunk);
  curl_easy_setopt(e, CURLOPT_READDATA, &source);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
  t->SetHeaders({
      "Tus-Resumable: " + std::string(kTusVersion),
      "Upload-Offset: " + std::to_string(offset),
      "Content-Type: application/offset+octet-stream",
      "Origin: " + std::string(origin),
      "Expect:",  // the body goes at once, without a "100 Continue" round
  });
  // Bytes handed to the connection so far, reported a few times a second
  // and once more when the whole chunk has gone. The counters live as long as
  // the transfer that reads them.
  using Steady = std::chrono::steady_clock;
  Steady::time_point last = Steady::now();
  curl_off_t reported = 0;
  if (options.Sending) {
    t->OnTurn = [&] {
      curl_off_t sent = 0;
      if (curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK || sent <= reported) return;
      const Steady::time_point now = Steady::now();
      if (sent < length && now - last < options.SendingEvery) return;
      last = now;
      reported = sent;
      options.Sending(offset + std::min<std::int64_t>(sent, length), size);
    };
  }
  auto reply = Run(cancel, *t, 0);
  if (!reply) return reply.Err();
  PatchReply out;
  out.Status = reply->Status;
  if (reply->Head.Has("Upload-Offset")) out.Offset = ParseInt64(reply->Head.Get("Upload-Offset"));
  return out;
}

// The bytes of the next PATCH: the chunk size, or under a speed cap no more
// than the cap lets through in half a request's time-out, so that a slow
// line still ends each request well within it. Read before each request: the
// cap may change between them.
std::int64_t RequestBytes(const TusOptions& options) {
  std::int64_t bytes = std::max<std::int64_t>(options.ChunkSize, 1);
  const std::int64_t cap = options.HTTP.SendLimit ? options.HTTP.SendLimit->Get() : 0;
  const auto timeout = std::chrono::duration<double>(options.HTTP.Timeout).count();
  if (cap > 0 && timeout > 0) {
    const double budget = static_cast<double>(cap) * timeout / 2;
    if (budget < static_cast<double>(bytes)) bytes = std::max<std::int64_t>(1, static_cast<std::int64_t>(budget));
  }
  return bytes;
}

Error CheckOrigin(std::string_view origin) {
  if (HasControlChar(origin)) return NewError("the service origin holds a control character");
  return {};
}

}  // namespace

HTTPSettings UploadHTTP(const HTTPSettings& transport) {
  HTTPSettings s = transport;
  s.Timeout = kTusRequestTimeout;
  return s;
}

Error CheckUploadAddress(std::string_view address) {
  auto url = RequestURL(address);
  if (!url) return url.Err();
  return {};
}

std::optional<std::int64_t> tusUploadOffset(std::string_view value) { return ParseInt64(value); }

Result<std::string> tusLocation(std::string_view endpoint, std::string_view location) {
  return ResolveLocation(endpoint, location);
}

const Error& ErrUploadExpired() {
  static const Error err = NewError("the upload address expired");
  return err;
}

std::string tusMeta(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    if (!out.empty()) out += ',';
    out += list[i];
    out += ' ';
    out += platform::Base64(list[i + 1]);
  }
  return out;
}

Result<std::string> CreateViaWorker(std::stop_token cancel, const Reservation& reservation,
                                    std::int64_t productionID, std::string_view fileName, std::int64_t size,
                                    std::string_view origin, const TusOptions& options) {
  auto url = RequestURL(reservation.UploadEndpoint);
  if (!url) return url.Err();
  log::Hide(reservation.UploadToken);
  if (HasControlChar(reservation.UploadToken)) return NewError("the upload token holds a control character");
  if (Error err = CheckOrigin(origin)) return err;

  const std::string name(fileName);
  const std::string meta = tusMeta({
      "name", name,
      "filename", name,
      "filetype", "video/mp4",
      "torvanSessionId", reservation.SessionUUID,
      "torvanProductionId", std::to_string(productionID),
      "torvanVersionId", std::to_string(reservation.VersionID),
  });

  auto t = http::NewTransfer(options.HTTP);
  if (!t) return t.Err();
  CURL* e = t->Handle();
  t->SetURL(*url);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  t->SetHeaders({
      "Tus-Resumable: " + std::string(kTusVersion),
      "Upload-Length: " + std::to_string(size),
      "Upload-Metadata: " + meta,
      "X-Torvan-Upload-Token: " + reservation.UploadToken,
      "Origin: " + std::string(origin),
      "Content-Type:",  // an empty body: no form type either
      "Expect:",
  });
  // The body of a refusal is not kept: the upload server's text may echo the
  // upload token or what the request carried, and errors reach the log.
  auto reply = Run(cancel, *t, 0);
  if (!reply) return reply.Err();

  if (Success(reply->Status)) {
    const std::string location = reply->Head.Get("Location");
    if (location.empty()) return NewError("the video service did not return a resumable upload address");
    return ResolveLocation(*url, location);
  }
  return NewError("upload session failed (HTTP " + std::to_string(reply->Status) + ")");
}

Result<std::int64_t> tusOffset(std::stop_token cancel, std::string_view uploadURL, std::string_view origin,
                               const TusOptions& options) {
  auto url = RequestURL(uploadURL);
  if (!url) return url.Err();
  if (Error err = CheckOrigin(origin)) return err;

  auto t = http::NewTransfer(options.HTTP);
  if (!t) return t.Err();
  CURL* e = t->Handle();
  t->SetURL(*url);
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  t->SetHeaders({
      "Tus-Resumable: " + std::string(kTusVersion),
      "Origin: " + std::string(origin),
  });
  auto reply = Run(cancel, *t, 0);
  if (!reply) return reply.Err();

  const long status = reply->Status;
  if (Success(status)) {
    auto offset = ParseInt64(reply->Head.Get("Upload-Offset"));
    if (!reply->Head.Has("Upload-Offset") || !offset || *offset < 0) {
      return NewError("the video service returned an invalid upload position");
    }
    return *offset;
  }
  if (status == 403 || status == 404 || status == 410) return ErrUploadExpired();
  return NewError("upload position could not be read (HTTP " + std::to_string(status) + ")");
}

Error TusUpload(std::stop_token cancel, std::string_view uploadURL, const std::filesystem::path& proxy,
                std::string_view origin, const TusProgress& progress, const TusOptions& options) {
  std::error_code ec;
  const auto fileSize = std::filesystem::file_size(proxy, ec);
  if (ec) return NewError(PathText(proxy) + ": " + ec.message());
  std::ifstream in(proxy, std::ios::binary);
  if (!in) return NewError("could not open " + PathText(proxy));
  const auto size = static_cast<std::int64_t>(fileSize);

  auto url = RequestURL(uploadURL);
  if (!url) return url.Err();
  auto start = tusOffset(cancel, *url, origin, options);
  if (!start) return start.Err();
  std::int64_t offset = *start;
  log::Info("upload: " + PathText(proxy.filename()) + " starts at byte " + std::to_string(offset) + " of " + std::to_string(size));
  if (options.Sending) options.Sending(std::min(offset, size), size);
  const std::shared_ptr<const Clock> clock = options.Pauses ? options.Pauses : RealClock();

  // Failed tries in a row. A try after which the service holds more than
  // before (a request cut by its time-out or a dropped connection, with the
  // bytes that arrived kept) is progress, not a failure: only tries that
  // moved nothing count towards giving up.
  std::size_t failures = 0;
  Error last;
  while (offset < size) {
    if (failures > 0) {
      if (failures > kTusPauses.size()) return last;
      const std::chrono::seconds pause = kTusPauses[failures - 1];
      log::Warn("upload: " + PathText(proxy.filename()) + " at byte " + std::to_string(offset) + ", try " + std::to_string(failures + 1) + " after a pause of " + std::to_string(pause.count()) + " s: " + log::ChainText(last));
      if (options.Retrying) options.Retrying(pause, last);
      if (Error err = clock->Sleep(cancel, pause)) return err;
      auto now = tusOffset(cancel, *url, origin, options);
      if (!now) {
        if (Is(now.Err(), ErrUploadExpired()) || Is(now.Err(), ErrCancelled())) return now.Err();
        last = now.Err();
        ++failures;
        continue;
      }
      if (*now > offset) {
        log::Info("upload: " + PathText(proxy.filename()) + " holds " + std::to_string(*now) + " of " + std::to_string(size) + " bytes after a broken request");
        failures = 0;
      }
      offset = *now;
      if (offset >= size) return {};
    }

    const std::int64_t end = offset + std::min(RequestBytes(options), size - offset);
    auto reply = SendChunk(cancel, *url, in, offset, end - offset, size, origin, options);
    if (!reply) {
      if (cancel.stop_requested()) return ErrCancelled();
      last = reply.Err();
      ++failures;
      continue;
    }
    if (reply->Status == 404 || reply->Status == 410) return ErrUploadExpired();
    if (!Success(reply->Status)) {
      last = NewError("upload chunk failed (HTTP " + std::to_string(reply->Status) + ")");
      ++failures;
      continue;
    }
    offset = reply->Offset && *reply->Offset > offset ? *reply->Offset : end;
    failures = 0;
    log::Info("upload: " + PathText(proxy.filename()) + " holds " + std::to_string(offset) + " of " + std::to_string(size) + " bytes");
    if (progress) progress(offset, size);
  }
  return {};
}

}  // namespace torvan
