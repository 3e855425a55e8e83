// The client of the Torvan service: the one way the program talks to the
// service's HTTPS API. It owns the origin, the transport settings, the request
// headers, the reply envelope and its errors, and the credentials with their
// renewal. One Client is shared by every thread for the whole run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/service/http_settings.h"
#include "core/store/queue.h"

namespace torvan {

// The program's version, sent in User-Agent values.
inline constexpr std::string_view Version = "1.1.0";

// Credentials. Never changed once handed to a Client: every change installs a
// new record, so a reader may keep the one it took.
struct Tokens {
  using TimePoint = std::chrono::system_clock::time_point;

  std::string Access{};        // "access_token": the bearer token
  std::string Refresh{};       // "refresh_token": empty for a guest
  TimePoint AccessExpires{};   // "access_expires": renew after this (accounts)
  TimePoint RefreshExpires{};  // "refresh_expires": stored, not consulted
  std::string UserName{};      // "user_name": for a guest, the order reference
  std::string UserEmail{};     // "user_email"

  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// Tokens or none (signed out).
using TokensPtr = std::shared_ptr<const Tokens>;

// An error reply of the service. Its text is Text when that is set, else
// "Torvan returned HTTP <status>".
class APIError final : public ErrorBody {
 public:
  APIError(int status, std::string code, std::string text)
      : Status(status), Code(std::move(code)), Text(std::move(text)) {}
  std::string Message() const override;

  const int Status;        // HTTP status (200 for an "ok": false reply)
  const std::string Code;  // the reply's "code"; empty when absent
  const std::string Text;  // the reply's "error", or a message of the client
};

// The one signed-out error: no usable credentials remain. Recognised by
// identity: Is(err, ErrSignedOut()).
const Error& ErrSignedOut();

// True when `text` is an https origin of the service's domain or of one of
// its sub-domains, with no port, user information, path (beyond "/"), query
// or fragment.
bool AllowedSite(std::string_view text);

// `n` bytes from the system's cryptographic random source as unpadded
// base64url text (9 bytes give 12 characters).
std::string randomURLSafe(std::size_t n);

// Query parameters: keys are written sorted, each value percent-encoded.
using Query = std::map<std::string, std::vector<std::string>>;

// Where a successful reply is decoded: any type nlohmann::json can convert
// to (through from_json), or nothing.
class ReplyTarget {
 public:
  ReplyTarget() = default;
  ReplyTarget(std::nullptr_t) {}  // NOLINT: implicit by design
  template <class T>
  ReplyTarget(T* out)  // NOLINT: implicit by design
      : decode_([out](const nlohmann::json& j) { j.get_to(*out); }) {}

  // A target that reads the reply's text itself: for replies whose members'
  // document order matters (a parsed value keeps neither the order nor
  // repeated members).
  static ReplyTarget Text(std::function<Error(std::string_view)> read) {
    ReplyTarget t;
    t.text_ = std::move(read);
    return t;
  }

  explicit operator bool() const { return decode_ || text_; }
  // Parses `body` and decodes it into the target; library errors as values.
  Error Decode(const std::string& body) const;

 private:
  std::function<void(const nlohmann::json&)> decode_;
  std::function<Error(std::string_view)> text_;
};

class Client {
 public:
  // Use NewClient.
  Client(std::string site, TokensPtr tokens);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The service origin with no trailing "/"; paths are appended as they stand.
  std::string Site;
  // Transport settings: 60 s per request; redirects are never followed.
  HTTPSettings HTTP;
  // Guest mode: media and rough-cut calls go to the guest endpoint, the token
  // is never renewed and a rejected token signs the user out. Set once, right
  // after construction.
  bool Guest = false;
  // Called after every SetTokens with the new tokens (or none), outside the
  // lock, on the thread that made the change. Set before sharing the client.
  std::function<void(TokensPtr)> OnTokens;

  // The current tokens, or none.
  TokensPtr Tokens() const;
  // Installs `tokens` (none signs out), then calls OnTokens.
  void SetTokens(TokensPtr tokens);

  // scheme://host[:port] of Site; Site itself when it is not a URL.
  std::string Origin() const;

  // An authenticated request, tried a second time after a 401 that a renewal
  // answered. `body` (may be null) is sent as JSON; a successful reply is
  // decoded into `target`.
  Error Call(std::stop_token cancel, std::string_view method, std::string_view path, const Query& query,
             const nlohmann::json* body, ReplyTarget target = {});

  // One request without retry; `bearer` may be empty (no authorization).
  Error raw(std::stop_token cancel, std::string_view method, std::string_view path, const Query& query,
            const nlohmann::json* body, std::string_view bearer, ReplyTarget target = {}) const;

  // A usable access token (renewed first when an account's has run out), or
  // an error (ErrSignedOut() when there are no credentials).
  Result<std::string> bearer(std::stop_token cancel);
  // The tokens that bearer's token comes from.
  Result<TokensPtr> usable(std::stop_token cancel);

  // Renews the credentials after the service refused `rejected`: a guest is
  // signed out (ErrSignedOut()); an account trades its refresh token for new
  // tokens. When other tokens are held by now, they are kept and used.
  Error refresh(std::stop_token cancel, const TokensPtr& rejected);
  // Clears the tokens when `rejected` is still the ones held (then calls
  // OnTokens); true when it did.
  bool clearIfHeld(const TokensPtr& rejected);

  // `accountPath`, or the guest endpoint in guest mode.
  std::string route(std::string_view accountPath) const;

  // POST to the media endpoint with "action" and "prod_id"; sets body's
  // "prod_id" to `productionID` first.
  Error media(std::stop_token cancel, std::string_view action, std::int64_t productionID, nlohmann::json& body,
              ReplyTarget target = {});
  // Reserves an upload ("create_upload").
  Result<Reservation> Reserve(std::stop_token cancel, std::int64_t productionID, nlohmann::json& body);
  // Sends a clip's camera details ("source_meta").
  Error SourceMeta(std::stop_token cancel, std::int64_t productionID, nlohmann::json& body);
  // A rough-cut call; without a body (null) the request has none.
  Error rc(std::stop_token cancel, std::string_view method, std::string_view action, std::int64_t productionID,
           nlohmann::json* body, ReplyTarget target = {});

 private:
  mutable std::mutex mu_;  // guards tokens_ only
  TokensPtr tokens_;
};

// A new client for `origin` (trailing "/" removed) with `tokens`, the default
// transport settings, guest mode off and no OnTokens.
std::shared_ptr<Client> NewClient(std::string_view origin, TokensPtr tokens);

// New tokens from a token reply, starting from a copy of `old` (or an empty
// record when null). `now` is the moment the reply is taken to arrive.
Tokens tokensFromResponse(const nlohmann::json& reply, const Tokens* old, Tokens::TimePoint now);

// The reservation in the text of a "create_upload" reply, as Client::Reserve
// reads it.
Result<Reservation> reservationFromReply(const std::string& body);

// The members of the service's reply envelope, each as far as the reply
// holds it.
struct Envelope {
  std::optional<bool> OK;
  std::string Error;
  std::string Code;
};

// The envelope of a reply: a body that is not a JSON object, or whose "ok",
// "error" or "code" is of another kind (null counts as absent), has none.
Envelope DecodeEnvelope(const std::string& body);

}  // namespace torvan
