// Order-code sign-in: a user without an account buys a rough cut and gets a
// code; the code is traded for a guest token bound to one order and one
// production. The credentials are kept between runs in "session.bin" in the
// data folder, protected for the current user.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/store/automation.h"
#include "core/service/client.h"
#include "core/base/error.h"

namespace torvan {

// Guest tokens are exactly this long and begin with kGuestTokenPrefix.
inline constexpr std::size_t kGuestTokenLength = 71;
inline constexpr std::string_view kGuestTokenPrefix = "tvguest";

// The order bound to a code, as the service reports it.
struct GuestOrder {
  std::string Reference;  // shown to the user; used in file and folder names
  std::string Status;     // "active", "complete", "failed", …
  std::string EmailHint;  // the buyer's e-mail address, masked
  int64_t ProductionID = 0;
  double FootageLimit = 0;  // seconds
  double FootageUsed = 0;   // seconds
  int64_t MaxClips = 0;
  bool CanStart = false;
  std::string Phase;
  bool Reported = false;
  int64_t RetentionDays = 0;
  std::optional<std::string> PurgeAfter;
  bool ResultReady = false;
  std::optional<RCState> State;
  friend bool operator==(const GuestOrder&, const GuestOrder&) = default;
};

// A GuestOrder from the JSON text of an object (the top level of a "state"
// or "activate" reply); strict about the kinds of its members.
Result<GuestOrder> GuestOrderFromJSON(std::string_view text);

// What the user typed, upper-cased (full Unicode upper-casing) and cut down
// to the symbols of the code alphabet: no I, O, 0 or 1, no separators. Not
// cut or padded: a valid code has 20 symbols.
std::string NormaliseCode(std::string_view typed);

// A successful sign-in: the guest's tokens (not yet installed anywhere) and
// the order from the same reply.
struct SignIn {
  torvan::Tokens Tokens;
  GuestOrder Order;
};

// Trades a typed code for a guest token. Refuses an origin outside the
// service's domain, then a code that is not 20 symbols, without sending
// anything. `http` is the transport of the fresh client it uses (tests point
// it at a stand-in service).
Result<SignIn> Activate(std::stop_token cancel, std::string_view origin, std::string_view typedCode,
                        const HTTPSettings& http = {});

// When a guest sign-in at `at` expires: ten calendar years later (a
// 29 February becomes 1 March), in UTC.
Tokens::TimePoint GuestExpiry(Tokens::TimePoint at);

// The order of the signed-in guest, read again.
Result<GuestOrder> GuestState(std::stop_token cancel, Client& client);

// Asks the service to e-mail a link that moves the order into an account;
// the e-mail hint of the reply.
Result<std::string> GuestClaimLink(std::stop_token cancel, Client& client);

}  // namespace torvan
