/*
 * Sends JSON requests to the Torvan service over HTTP and keeps the session's tokens usable along
 * the way. Reserve, SourceMeta, media and rc build a query and body for Call, which takes tokens
 * from usable, sends through raw and, on a first 401, renews them with refresh and sends again.
 * raw makes one exchange and turns status and envelope into an Error, filling the caller's target
 * only on success. The token set is shared under mu_ and replaced whole, and changes are reported
 * through OnTokens.
 */
#include "core/service/client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>

#include "core/base/cancel.h"
#include "core/base/log.h"
#include "core/platform/crypto.h"
#include "core/service/http.h"
#include "core/store/site.h"
#include "core/base/text.h"

namespace torvan {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxReply = 8u << 20;  // bytes of a reply body kept
// Takes the place of the media and cut endpoints when the client is a guest (see Client::route).
// The token endpoint is not swapped, since refresh returns before using it for a guest.
constexpr std::string_view kGuestPath = "/api/guest_dedud_cut.php";
constexpr std::string_view kTokenPath = "/api/desktop_app.php";
constexpr std::string_view kMediaPath = "/api/prod_media.php";
constexpr std::string_view kDedudCutPath = "/api/prod_dedud_cut.php";

// ---- URLs ------------------------------------------------------------------

// The parts of an absolute URL that origins are judged by.
struct URLParts {
  std::string Scheme;  // lower case
  bool HasUserInfo = false;
  std::string HostPort;  // as written, without user information
  // HostPort without the port: "h:8443" gives "h". A bracketed IPv6 address keeps its brackets,
  // and letter case stays as written.
  std::string Host;
  bool HasPort = false;  // a ":" after the host, even with nothing behind it
  std::string Path;
  bool HasQuery = false;
  bool HasFragment = false;
};

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

std::optional<URLParts> ParseURL(std::string_view s) {
  for (char c : s) {
    // Compared as unsigned, because bytes from 0x80 up would be negative in a signed char and fall
    // under this test too.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  }
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  URLParts u;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(s[i], i == 0)) return std::nullopt;
    u.Scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  }
  std::string_view rest = s.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  // The fragment has to go first, as it may itself hold a "?" or "/": in "//h/a#b?c" the "?"
  // starts no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.HasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.HasQuery = true;
    rest = rest.substr(0, q);
  }
  auto slash = rest.find('/');
  // Without a "/" the position is npos, so the authority is all that remains and Path stays empty.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.Path = std::string(rest.substr(slash));

  // The last "@" counts: "a@b@h" has the host "h", not "b@h".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.HasUserInfo = true;
    authority.remove_prefix(at + 1);
  }
  u.HostPort = std::string(authority);
  std::string_view host = authority;
  // Colons inside the brackets belong to the address, so a port is looked for only behind the "]".
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      u.HasPort = true;
    }
    host = host.substr(0, close + 1);
  } else if (auto pc = host.rfind(':'); pc != std::string_view::npos) {
    // Set before the digits are looked at, so "h:" counts as having a port although none is named.
    u.HasPort = true;
    for (char c : host.substr(pc + 1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    host = host.substr(0, pc);
  }
  u.Host = std::string(host);
  return u;
}

// Form encoding of one key or value: unreserved characters stay, a blank
// becomes "+", everything else is %XX.
std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: "/" is 0x2F, which gives the digits at 2 and 15, "%2F".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A key with several values is repeated, and one with an empty list leaves no trace: a = {"1",
// "2"}, b = {"x y"} becomes "a=1&a=2&b=x+y".
std::string EncodeQuery(const Query& query) {
  std::string out;
  for (const auto& [key, values] : query) {  // std::map: keys in sorted order
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(value);
    }
  }
  return out;
}

// ---- Replies ---------------------------------------------------------------

Error Unreachable(const Error& err) { return WrapWithText(err, "could not reach Torvan: " + err.Message()); }

// A reservation decoded from a "create_upload" reply: members may be missing
// (they stay empty) but not of another type.
struct ReservationReply {
  Reservation Value;
};

// nlohmann::json finds this function by its name and argument types, so both must stay. A wrong
// type is reported by throwing, which ReplyTarget::Decode turns into an Error. A null member
// counts as missing.
void from_json(const json& j, ReservationReply& out) {
  if (!j.is_object()) throw std::runtime_error("the reservation is not a JSON object");
  auto text = [&](const char* key, std::string& field) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    field = it->get<std::string>();
  };
  auto integer = [&](const char* key, std::int64_t& field) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    // is_number_integer also holds for unsigned values, which is how the parser stores
    // non-negative numbers. Those above the signed maximum, such as 9223372036854775808, would
    // turn negative in the cast and are refused; so is 3.0, which is a floating-point number.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
      throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
    }
    field = it->get<std::int64_t>();
  };
  Reservation& r = out.Value;
  text("session_uuid", r.SessionUUID);
  integer("asset_id", r.AssetID);
  integer("version_id", r.VersionID);
  text("upload_endpoint", r.UploadEndpoint);
  text("upload_token", r.UploadToken);
  text("direct_tus_location", r.DirectLocation);
  text("upload_expires_at", r.UploadExpiresAt);
}

// Whole seconds of a JSON number, fraction dropped, kept within a century so
// that no time arithmetic can overflow.
std::chrono::seconds WholeSeconds(const json& n) {
  constexpr std::int64_t kCentury = 100LL * 366 * 24 * 3600;
  std::int64_t s = 0;
  if (n.is_number_unsigned()) {
    // Capped while still unsigned; a value above the signed maximum would otherwise come out of
    // the cast negative.
    s = static_cast<std::int64_t>(std::min<std::uint64_t>(n.get<std::uint64_t>(), kCentury));
  } else if (n.is_number_integer()) {
    s = n.get<std::int64_t>();
  } else {
    double d = n.get<double>();
    if (d != d) d = 0;  // NaN can't come from JSON text, but stay defined
    // Clamped before the cast, because converting a double that std::int64_t can't hold is
    // undefined.
    s = static_cast<std::int64_t>(std::clamp<double>(d, -kCentury, kCentury));
  }
  return std::chrono::seconds(std::clamp<std::int64_t>(s, -kCentury, kCentury));
}

// How a call shows in the log: the method, the endpoint's file and the
// action; never the body or the other parameters.
std::string CallName(std::string_view method, std::string_view path, const Query& query) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is shown. A media
  // reservation appears as "POST prod_media.php create_upload".
  std::string name = std::string(method) + " " + std::string(path.substr(path.rfind('/') + 1));
  if (auto it = query.find("action"); it != query.end() && !it->second.empty()) name += " " + it->second.front();
  return name;
}

// A reply's "code" as the service names its errors: lower-case letters,
// digits and "_", at most 48 of them.
bool IsPlainCode(std::string_view code) {
  return !code.empty() && code.size() <= 48 && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Tokens never reach the log, whatever text they turn up in.
void HideTokens(const Tokens* t) {
  if (!t) return;
  log::Hide(t->Access);
  log::Hide(t->Refresh);
}

}  // namespace

// All or nothing: one member of the wrong type drops the whole envelope, including what was
// already read. A body that is not a JSON object also gives an empty one. OK then stays unset, and
// raw goes by the HTTP status alone.
Envelope DecodeEnvelope(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return {};
  Envelope env;
  auto ok = j.find("ok");
  if (ok != j.end() && !ok->is_null()) {
    if (!ok->is_boolean()) return {};
    env.OK = ok->get<bool>();
  }
  for (auto [key, field] : {std::pair{"error", &env.Error}, std::pair{"code", &env.Code}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return {};
    *field = it->get<std::string>();
  }
  return env;
}

// ---- Errors ------------------------------------------------------------------

std::string APIError::Message() const {
  if (!Text.empty()) return Text;
  return "Torvan returned HTTP " + std::to_string(Status);
}

// Built on first use, so it does not depend on the order in which static objects of other source
// files are set up.
const Error& ErrSignedOut() {
  static const Error err = NewError("you are signed out of Torvan — sign in again");
  return err;
}

// A text handler takes precedence and gets the body unparsed. With neither handler set, any body
// is accepted without a look. Parse errors and exceptions from the decoder come back as an Error.
Error ReplyTarget::Decode(const std::string& body) const {
  if (text_) return text_(body);
  if (!decode_) return {};
  try {
    decode_(json::parse(body));
    return {};
  } catch (const std::exception& e) {
    return FromException(e);
  }
}

// ---- Free functions ------------------------------------------------------------

bool AllowedSite(std::string_view text) {
  auto u = ParseURL(TrimSpace(text));
  if (!u) return false;
  if (u->Scheme != "https" || u->HasUserInfo || u->HasPort) return false;
  if (!(u->Path.empty() || u->Path == "/") || u->HasQuery || u->HasFragment) return false;
  std::string host = u->Host;
  for (char& c : host) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  }
  const std::string& domain = kServiceDomain;
  if (host == domain) return true;
  // The dot is part of the comparison, so a name that merely ends in the same letters fails: for a
  // domain "a.b", "x.a.b" passes and "xa.b" does not. The size test before it keeps the offset
  // from wrapping below zero.
  return host.size() > domain.size() && host.compare(host.size() - domain.size() - 1, std::string::npos,
                                                     "." + domain) == 0;
}

// Encodes `n` random bytes as URL-safe base64 without padding. Three bytes become four characters,
// a leftover byte two and leftover two bytes three; a single 0xFF would give "_w".
std::string randomURLSafe(std::size_t n) {
  std::string bytes(n, '\0');
  if (!platform::RandomBytes(bytes.data(), n)) {
    // The cryptographic source failed; the standard library's instead.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<char>(rd() & 0xff);
  }
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length, rounded up: 16 bytes need (64 + 2) / 3 = 22 characters.
  out.reserve((n * 4 + 2) / 3);
  for (std::size_t i = 0; i < n; i += 3) {
    std::uint32_t v = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < n) v |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < n) v |= std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (i + 1 < n) out += alphabet[(v >> 6) & 63];
    if (i + 2 < n) out += alphabet[v & 63];
  }
  return out;
}

// Starts from a copy of `old`, so expiry times and user details missing from the reply carry over.
// The two tokens do not: they come from the reply alone and are empty when it lacks them. A "user"
// object replaces name and email together, even if it holds only one.
Tokens tokensFromResponse(const nlohmann::json& reply, const Tokens* old, Tokens::TimePoint now) {
  Tokens t = old ? *old : Tokens{};
  auto text = [](const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!reply.is_object()) {
    t.Access.clear();
    t.Refresh.clear();
    return t;
  }
  t.Access = text(reply, "access_token");
  t.Refresh = text(reply, "refresh_token");
  if (auto it = reply.find("expires_in"); it != reply.end() && it->is_number()) {
    // Counted as expired a minute early, so that usable renews before the service starts to
    // refuse: 3600 seconds give now + 3540. A lifetime under a minute is already past.
    t.AccessExpires = now + WholeSeconds(*it) - std::chrono::seconds(60);
  }
  if (auto it = reply.find("refresh_expires_in"); it != reply.end() && it->is_number()) {
    t.RefreshExpires = now + WholeSeconds(*it);
  }
  if (auto it = reply.find("user"); it != reply.end() && it->is_object()) {
    t.UserName = text(*it, "name");
    t.UserEmail = text(*it, "email");
  }
  return t;
}

// Uses the same decoder as Reserve but does not look at "ok" or the HTTP status; the caller has to
// know that the reply is a success.
Result<Reservation> reservationFromReply(const std::string& body) {
  ReservationReply reply;
  if (Error err = ReplyTarget(&reply).Decode(body)) return err;
  return reply.Value;
}

// Trailing slashes go because raw joins Site directly with paths that begin with "/".
std::shared_ptr<Client> NewClient(std::string_view origin, TokensPtr tokens) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::make_shared<Client>(std::string(origin), std::move(tokens));
}

// ---- Client ------------------------------------------------------------------

Client::Client(std::string site, TokensPtr tokens) : Site(std::move(site)), tokens_(std::move(tokens)) {
  // Reads the member, as the parameter has already been moved from.
  HideTokens(tokens_.get());
}

// Hands out a snapshot: the caller's pointer keeps its token set alive even when another thread
// replaces or clears the held one.
TokensPtr Client::Tokens() const {
  std::lock_guard lock(mu_);
  return tokens_;
}

// The tokens are registered for hiding before they are stored, so no other thread can pick them up
// and log them first. A null pointer signs out.
void Client::SetTokens(TokensPtr tokens) {
  HideTokens(tokens.get());
  {
    std::lock_guard lock(mu_);
    tokens_ = tokens;
  }
  // Called after the lock is released, so a callback may call Tokens() without waiting on a lock
  // its own thread holds.
  if (OnTokens) OnTokens(std::move(tokens));
}

std::string Client::Origin() const {
  auto u = ParseURL(Site);
  if (!u) return Site;
  return u->Scheme + "://" + u->HostPort;
}

std::string Client::route(std::string_view accountPath) const {
  return std::string(Guest ? kGuestPath : accountPath);
}

// One exchange, with no renewal and no second try. A transfer that fails comes back as "could not
// reach Torvan", a refusal by the service as an APIError carrying the status, which Call and
// refresh test for.
Error Client::raw(std::stop_token cancel, std::string_view method, std::string_view path, const Query& query,
                  const nlohmann::json* body, std::string_view bearer, ReplyTarget target) const {
  const auto began = std::chrono::steady_clock::now();
  log::Hide(bearer);
  std::string url = Site + std::string(path);
  if (!query.empty()) url += "?" + EncodeQuery(query);

  // Must live until Perform returns: CURLOPT_POSTFIELDS keeps the pointer and does not copy the
  // bytes.
  std::string payload;
  if (body) {
    try {
      // dump throws when a string in the body is not valid UTF-8.
      payload = body->dump();
    } catch (const std::exception& e) {
      return FromException(e);
    }
  }
  // A line break in the token would end the header line early and let the rest pass as another
  // header.
  if (HasControlChar(bearer)) return Unreachable(NewError("the access token holds a control character"));

  auto transfer = http::NewTransfer(HTTP);
  if (!transfer) return Unreachable(transfer.Err());
  CURL* easy = transfer->Handle();
  transfer->SetURL(url);
  const std::string verb(method);
  if (!body && verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (!body && verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // Also taken by a POST without a body: the size is then 0 and data() still non-null, so curl
    // sends an empty body instead of asking its read callback for one. Other verbs go out as a
    // POST under another name.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.data());
    if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  std::vector<std::string> headers = {
      "Accept: application/json",
      "User-Agent: TorvanClipmere/" + std::string(Version),
      // Without a body, also no Content-Type (curl would add a form type).
      body ? "Content-Type: application/json" : "Content-Type:",
  };
  if (!bearer.empty()) {
    const std::string value = "Bearer " + std::string(bearer);
    headers.push_back("Authorization: " + value);
    headers.push_back("X-Torvan-Desktop-Authorization: " + value);
  }
  headers.push_back("Origin: " + Origin());
  headers.push_back("Expect:");  // send the body at once, no "100 Continue" round
  transfer->SetHeaders(headers);

  http::ReplyHead head;
  http::BodyBuffer reply;
  reply.Limit = kMaxReply;
  http::CollectHead(easy, &head);
  http::CollectBody(easy, &reply);
  // The reply head has a say as well: when ReplyStands accepts the reply, an error from the
  // transfer is dropped and the reply is judged below.
  if (Error err = transfer->Perform(cancel); !http::ReplyStands(head, err)) {
    log::Warn("service " + CallName(method, path, query) + ": no reply after " + std::to_string(log::MillisSince(began)) + " ms: " + log::ChainText(err));
    return Unreachable(err);
  }

  const int status = static_cast<int>(head.Status);
  const Envelope env = DecodeEnvelope(reply.Data);
  // The service's own words may echo what the request carried (a code, a
  // name, the brief): the log keeps a code that is a plain identifier and
  // only the length of the error text.
  log::Write(status >= 300 || !env.OK.value_or(true) ? log::Level::Warning : log::Level::Info, "service " + CallName(method, path, query) + ": HTTP " + std::to_string(status) + " in " + std::to_string(log::MillisSince(began)) + " ms" + (IsPlainCode(env.Code) ? ", code " + env.Code : env.Code.empty() ? "" : ", an unusual code") + (env.Error.empty() ? "" : ", an error text of " + std::to_string(env.Error.size()) + " bytes"));
  // Checked before "ok", so a redirect is a failure whatever its body says.
  if (status >= 300 && status <= 399) {
    return MakeError<APIError>(status, "", "Torvan redirected the request unexpectedly — sign in again");
  }
  // Both must agree: HTTP 200 with "ok": false is still a failure and ends as an APIError with
  // status 200. A missing "ok" counts as true.
  if (status < 400 && env.OK.value_or(true)) {
    if (target) {
      if (Error err = target.Decode(reply.Data)) return Wrap(err, "Torvan sent an unexpected reply");
    }
    return {};
  }
  std::string message = env.Error;
  if (message.empty() && status >= 500) {
    message = "Torvan had a problem (HTTP " + std::to_string(status) + "). Try again shortly.";
  }
  // The text may still be empty here, for a 404 without one, say; APIError::Message then falls
  // back to "Torvan returned HTTP 404".
  return MakeError<APIError>(status, env.Code, std::move(message));
}

// Gives the held tokens, renewed first if the access token is empty or past its time. Guest tokens
// are handed out unchecked, because they can't be renewed; the service's 401 decides about them.
Result<TokensPtr> Client::usable(std::stop_token cancel) {
  TokensPtr t = Tokens();
  if (!t) return ErrSignedOut();
  if (!Guest && (t->Access.empty() || std::chrono::system_clock::now() > t->AccessExpires)) {
    if (Error err = refresh(cancel, t)) return err;
    // Read again, since refresh reports only success: the tokens now held may come from it or from
    // a sign-in meanwhile, or another thread may have cleared them.
    t = Tokens();
    if (!t) return ErrSignedOut();
  }
  return t;
}

Result<std::string> Client::bearer(std::stop_token cancel) {
  auto t = usable(std::move(cancel));
  if (!t) return t.Err();
  return (*t)->Access;
}

// Signs out only if `rejected` is still the held set, compared by pointer and not by content. Test
// and reset share one lock, so of several calls failing with the same tokens just one gets true
// and reports the sign-out.
bool Client::clearIfHeld(const TokensPtr& rejected) {
  {
    std::lock_guard lock(mu_);
    if (!tokens_ || tokens_ != rejected) return false;
    tokens_.reset();
  }
  if (OnTokens) OnTokens(nullptr);
  return true;
}

// An empty Error means "try again with Tokens()", not that this call did the renewing. `rejected`
// must be the very pointer the failed request used, or the check for newer tokens misjudges.
Error Client::refresh(std::stop_token cancel, const TokensPtr& rejected) {
  // Tokens set meanwhile (a sign-in while the rejected request was on its
  // way) are not the ones the service refused: the call goes again with them.
  if (TokensPtr now = Tokens(); now && now != rejected) return {};

  if (Guest) {
    // A guest token can't be renewed: a rejected one signs the user out.
    // Checked and cleared in one step, so that calls failing together sign
    // out once.
    (void)clearIfHeld(rejected);
    return ErrSignedOut();
  }

  TokensPtr old = rejected;
  if (!old || old->Refresh.empty()) return ErrSignedOut();
  const json body = {
      {"client_id", "torvan-clipmere"},
      {"grant_type", "refresh_token"},
      {"refresh_token", old->Refresh},
  };
  std::map<std::string, json> reply;
  // Goes through raw, not Call: Call would answer a 401 here with another refresh. No bearer is
  // sent, as the refresh token in the body is the proof.
  Error err = raw(cancel, "POST", kTokenPath, Query{{"action", {"token"}}}, &body, "", &reply);
  if (!err) {
    SetTokens(std::make_shared<const torvan::Tokens>(
        tokensFromResponse(json(reply), old.get(), std::chrono::system_clock::now())));
    return {};
  }
  // Only these two statuses mean that the refresh token was refused. After anything else, such as
  // a lost connection or a 500, the tokens are kept and a later call can try again.
  if (auto* api = As<APIError>(err); api && (api->Status == 400 || api->Status == 401)) {
    // Only the refused refresh token signs out; newer tokens stay.
    if (!clearIfHeld(old) && Tokens()) return {};
    return ErrSignedOut();
  }
  return err;
}

// Sends at most twice. The second round asks usable again and so picks up the renewed tokens,
// while query and body are reused unchanged; `body` must therefore stay valid throughout.
Error Client::Call(std::stop_token cancel, std::string_view method, std::string_view path, const Query& query,
                   const nlohmann::json* body, ReplyTarget target) {
  for (int attempt = 1;; ++attempt) {
    auto tokens = usable(cancel);
    if (!tokens) return tokens.Err();
    Error err = raw(cancel, method, path, query, body, (*tokens)->Access, target);
    // A 401 on the second try is returned as it is, which keeps a service that refuses fresh
    // tokens from causing an endless loop.
    if (attempt == 1) {
      if (auto* api = As<APIError>(err); api && api->Status == 401) {
        if (Error r = refresh(cancel, *tokens)) return r;
        continue;
      }
    }
    return err;
  }
}

// Writes "prod_id" into the caller's `body` as well as into the query, so the object is changed on
// return. It must be a JSON object or null; indexing another type by key throws.
Error Client::media(std::stop_token cancel, std::string_view action, std::int64_t productionID, nlohmann::json& body,
                    ReplyTarget target) {
  body["prod_id"] = productionID;
  const Query query{{"action", {std::string(action)}}, {"prod_id", {std::to_string(productionID)}}};
  return Call(std::move(cancel), "POST", route(kMediaPath), query, &body, std::move(target));
}

// The reservation is returned only if the whole reply decoded. Members the service left out are
// empty in it, so a caller should check those it needs.
Result<Reservation> Client::Reserve(std::stop_token cancel, std::int64_t productionID, nlohmann::json& body) {
  ReservationReply reply;
  if (Error err = media(std::move(cancel), "create_upload", productionID, body, &reply)) return err;
  return reply.Value;
}

Error Client::SourceMeta(std::stop_token cancel, std::int64_t productionID, nlohmann::json& body) {
  body["prod_id"] = productionID;
  const Query query{{"action", {"source_meta"}}, {"prod_id", {std::to_string(productionID)}}};
  return Call(std::move(cancel), "POST", route(kDedudCutPath), query, &body);
}

// `body` may be null, for a GET, say; the production is then named in the query only. Otherwise
// "prod_id" is added to the caller's object, as in media.
Error Client::rc(std::stop_token cancel, std::string_view method, std::string_view action, std::int64_t productionID,
                 nlohmann::json* body, ReplyTarget target) {
  if (body) (*body)["prod_id"] = productionID;
  const Query query{{"action", {std::string(action)}}, {"prod_id", {std::to_string(productionID)}}};
  return Call(std::move(cancel), method, route(kDedudCutPath), query, body, std::move(target));
}

}  // namespace torvan
