// The upload transport: sends a finished proxy to an upload address of the
// video service with the tus resumable-upload protocol (version 1.0.0).
//
//   TusOptions opts;
//   opts.HTTP = UploadHTTP(client.HTTP);        // same certificates and routes
//   auto where = CreateViaWorker(cancel, reservation, prodID, "A001.mov", size,
//                                client.Origin(), opts);
//   Error err = TusUpload(cancel, *where, proxyPath, client.Origin(),
//                         [](int64_t held, int64_t size) { ... }, opts);
//   if (Is(err, ErrUploadExpired())) ...        // reserve the upload again
//
// The operations keep no state between calls: the upload's state lives at the
// upload address and is read back with HEAD, so an upload broken off (by a
// fault, a cancel or a closed program) goes on from the service's offset.
// None of the requests carries the user's bearer token, and none goes
// anywhere but to an https:// address.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/service/http_settings.h"
#include "core/store/queue.h"

namespace torvan {

// The protocol version sent in "Tus-Resumable".
inline constexpr std::string_view kTusVersion = "1.0.0";
// The most one PATCH carries: 50 MiB.
inline constexpr std::int64_t kTusChunkSize = 52'428'800;
// Pauses before the six retries of a chunk (seven attempts in all).
inline constexpr std::array<std::chrono::seconds, 6> kTusPauses = {
    std::chrono::seconds(1),  std::chrono::seconds(3),  std::chrono::seconds(8),
    std::chrono::seconds(20), std::chrono::seconds(45), std::chrono::seconds(90)};
// Each upload request, from connecting to the end of the reply.
inline constexpr std::chrono::minutes kTusRequestTimeout{30};

// Transport settings for uploads: those of `transport` (its CA file and
// connection redirections) with the upload time-out of 30 minutes per request.
HTTPSettings UploadHTTP(const HTTPSettings& transport = {});

// Called with the bytes the service holds (or, while a chunk is on its way,
// holds plus those of the chunk sent so far) and the file's size.
using TusProgress = std::function<void(std::int64_t held, std::int64_t size)>;

// What an upload may be tuned with. The defaults are the program's; tests
// shrink the chunk size and replace the clock so that the retry schedule runs
// in moments.
struct TusOptions {
  HTTPSettings HTTP = UploadHTTP();
  // The most one PATCH carries. Under a cap on sending speed (HTTP.SendLimit)
  // a PATCH carries no more than the cap lets through in half of HTTP.Timeout.
  std::int64_t ChunkSize = kTusChunkSize;
  // Waits out the pauses between attempts.
  std::shared_ptr<const Clock> Pauses = RealClock();
  // Where the upload stands from its first byte: called once with the offset
  // the service reports before anything is sent, then while each chunk is on
  // its way, at most every SendingEvery (and always as the chunk's last byte
  // has gone). Runs on the uploading thread.
  TusProgress Sending;
  std::chrono::milliseconds SendingEvery{250};
  // Called before each pause between the attempts of a chunk, with the pause
  // and the failure it follows. Runs on the uploading thread.
  std::function<void(std::chrono::seconds pause, const Error& why)> Retrying;
};

// "the upload address expired": the upload address is gone (HEAD answered
// 403, 404 or 410, or PATCH answered 404 or 410). One shared value,
// recognised by identity: Is(err, ErrUploadExpired()).
const Error& ErrUploadExpired();

// None when `address` is an absolute https address that uploads may go to;
// otherwise why not (the address parser's error, or "not HTTPS").
Error CheckUploadAddress(std::string_view address);

// The "Upload-Metadata" value of a flat key, value, key, value… list: each
// pair as the key, a blank and the value in standard Base64 (an empty value
// gives the key and the blank alone), pairs joined by ","; a last key without
// a value is dropped.
std::string tusMeta(const std::vector<std::string>& list);

// An "Upload-Offset" value as a number: a decimal 64-bit integer with an
// optional sign and nothing around it; nothing when it does not read.
std::optional<std::int64_t> tusUploadOffset(std::string_view value);

// A creation reply's "Location" as an absolute https address: a full address
// as sent, a relative one joined to `endpoint`.
Result<std::string> tusLocation(std::string_view endpoint, std::string_view location);

// Creates an upload at the reservation's UploadEndpoint for a file of `size`
// bytes named `fileName` (without folders) and returns its absolute address.
// `origin` is the service origin, sent as "Origin".
Result<std::string> CreateViaWorker(std::stop_token cancel, const Reservation& reservation,
                                    std::int64_t productionID, std::string_view fileName, std::int64_t size,
                                    std::string_view origin, const TusOptions& options = {});

// The number of bytes the upload at `uploadURL` already holds.
Result<std::int64_t> tusOffset(std::stop_token cancel, std::string_view uploadURL, std::string_view origin,
                               const TusOptions& options = {});

// Sends the file at `proxy` to `uploadURL` from the offset the service
// reports, in chunks, retrying each chunk with growing pauses. A broken
// request after which the service holds more than before is not a failed try:
// only seven tries in a row that move nothing give up. Returns none once the
// service holds the whole file. `progress` is called after each
// chunk the service acknowledged.
Error TusUpload(std::stop_token cancel, std::string_view uploadURL, const std::filesystem::path& proxy,
                std::string_view origin, const TusProgress& progress = {}, const TusOptions& options = {});

}  // namespace torvan
