// HTTPS transfers on libcurl, shared by the service client, the upload and the
// result download: one set of transport settings, and a transfer that runs on
// a multi handle so that a cancel signal ends it at once instead of at the
// next time-out.
//
//   auto t = http::NewTransfer(settings);           // HTTPS only, verified
//   if (!t) return t.Err();
//   t->SetURL(url);                                 // and the proxy for it
//   t->SetHeaders({"Accept: application/json"});
//   http::ReplyHead head;   http::CollectHead(t->Handle(), &head);
//   http::BodyBuffer body;  body.Limit = 4096;  http::CollectBody(t->Handle(), &body);
//   Error err = t->Perform(cancel);   // ErrCancelled() when cancel fired
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/service/http_settings.h"

namespace torvan {

namespace http {

// What a transfer's certificate check keeps: its handle, and why the system
// refused the server's certificate, when it did.
struct TrustCheck {
  CURL* Easy = nullptr;
  std::string Refused;
};

// A failed transfer: curl's code and its text (with curl's detail, if any).
class TransferError final : public ErrorBody {
 public:
  TransferError(CURLcode code, std::string text) : Code(code), Text(std::move(text)) {}
  std::string Message() const override { return Text; }

  const CURLcode Code;
  const std::string Text;
};

// The status and header fields of the server's final reply (an interim
// "100 Continue" block is dropped when the real one starts; a proxy's reply
// to the tunnel request never shows).
struct ReplyHead {
  long Status = 0;
  bool Complete = false;  // the whole header block of a final reply arrived
  std::vector<std::pair<std::string, std::string>> Fields;

  // The first field of that name (case-insensitive); empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// A reply body kept in memory up to Limit bytes. When more arrives the
// transfer is stopped (curl then reports CURLE_WRITE_ERROR) and Cut is set;
// curl applies no size limit of its own to chunked replies, so this is the one.
struct BodyBuffer {
  std::size_t Limit = 0;
  std::string Data;
  bool Cut = false;
};

// Reads one header line as curl hands it over ("HTTP/1.1 200 OK\r\n", a
// field, or the blank line that ends the block) into `head`. A status line
// starts afresh; its status is read only when it is three digits from 100
// to 999 (0 otherwise).
void ReadHeaderLine(std::string_view line, ReplyHead& head);

// Whether a transfer that ended with `err` left a reply to use: always when it
// succeeded; after a failure only when the whole header block of the server's
// reply had arrived (a body cut short by a size limit, the peer or the
// time-out is used as it came). A cancellation never leaves one.
bool ReplyStands(const ReplyHead& head, const Error& err);

// Installs a header callback on `easy` that fills `*head` (kept by the caller
// until the transfer ends).
void CollectHead(CURL* easy, ReplyHead* head);
// Installs a write callback on `easy` that fills `*body`.
void CollectBody(CURL* easy, BodyBuffer* body);

// Runs the prepared transfer of `easy` to its end on a multi handle of its
// own. When `cancel` fires the wait is woken (curl_multi_wakeup) and the
// transfer abandoned at once. `turn`, when given, runs on this thread before
// each step of the transfer: while data moves, and at least every
// `turnEvery` while it does not. Returns none, a TransferError, or
// ErrCancelled().
Error Perform(std::stop_token cancel, CURL* easy, const std::function<void()>& turn = {},
              std::chrono::milliseconds turnEvery = std::chrono::seconds(1));

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request: an easy handle with the transport rules applied (HTTPS only,
// also for any redirect; redirects not followed; peer and host verification;
// no signals; the time-out, CA file and connection redirections of the
// settings), and the header lists it points to.
class Transfer {
 public:
  CURL* Handle() const { return easy_.get(); }
  // Sets the request's address and the proxy it goes through (the
  // environment's, or the system's choice for this address).
  void SetURL(const std::string& url);
  // Sets the request's header lines ("Name: value"; "Name:" removes a header
  // curl would add by itself).
  void SetHeaders(const std::vector<std::string>& lines);
  // Runs the transfer; follows the settings' send limit while it runs, and
  // calls OnTurn, when set, at every step of it (at least a few times a
  // second). A proxy that refuses the tunnel gives a ProxyRefusedError
  // (proxy_choice.h) that names it, with curl's TransferError as its cause.
  Error Perform(std::stop_token cancel);

  // Runs on the transferring thread while the transfer goes on: the place to
  // read how far it has come (curl_easy_getinfo).
  std::function<void()> OnTurn;

 private:
  friend Result<Transfer> NewTransfer(const HTTPSettings& settings);
  Transfer() = default;
  Error Run(std::stop_token cancel);
  std::shared_ptr<const SpeedLimit> sendLimit_;
  bool direct_ = false;  // the settings keep every proxy away
  std::string proxyName_;  // the proxy this transfer goes through, as named to the user
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, ListDeleter> connectTo_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  // The system's check of the server's certificate after the handshake (with
  // the system's roots only). On the heap: curl holds its address while the
  // transfer moves.
  std::unique_ptr<TrustCheck> trust_;
};

Result<Transfer> NewTransfer(const HTTPSettings& settings);

}  // namespace http
}  // namespace torvan
