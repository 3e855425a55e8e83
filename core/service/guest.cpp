#include "core/service/guest.h"

#include "core/base/json_strict.h"
#include "core/base/log.h"
#include "core/platform/unicode.h"
#include "core/store/site.h"
#include "core/base/text.h"

namespace torvan {
namespace {

using nlohmann::json;

constexpr std::string_view kGuestPath = "/api/guest_dedud_cut.php";
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeLength = 20;

GuestOrder OrderFrom(const json& doc, std::string_view text) {
  GuestOrder o;
  jsonstrict::Text(doc, "reference", o.Reference);
  jsonstrict::Text(doc, "status", o.Status);
  jsonstrict::Text(doc, "email_hint", o.EmailHint);
  jsonstrict::Int(doc, "production_id", o.ProductionID);
  jsonstrict::Float(doc, "footage_limit_seconds", o.FootageLimit);
  jsonstrict::Float(doc, "footage_used_seconds", o.FootageUsed);
  jsonstrict::Int(doc, "max_clips", o.MaxClips);
  jsonstrict::Flag(doc, "can_start", o.CanStart);
  jsonstrict::Text(doc, "phase", o.Phase);
  jsonstrict::Flag(doc, "reported", o.Reported);
  jsonstrict::Int(doc, "retention_days", o.RetentionDays);
  jsonstrict::OptionalText(doc, "purge_after", o.PurgeAfter);
  jsonstrict::Flag(doc, "result_ready", o.ResultReady);
  // The state's choice lists are read from the text, in the service's order.
  if (jsonstrict::Object(doc, "state")) {
    auto state = RCStateFromReply(text);
    if (!state) throw jsonstrict::Mismatch(state.Err().Message());
    o.State = std::move(*state);
  }
  // Every call and filter follows the order's production: a reply without
  // one is not read as an order of none.
  if (o.ProductionID <= 0) throw jsonstrict::Mismatch("the order has no production");
  return o;
}

// The reply of "activate": the token beside the order's members.
struct ActivateReply {
  std::string Token;
  GuestOrder Order;
};

}  // namespace

Result<GuestOrder> GuestOrderFromJSON(std::string_view text) {
  GuestOrder o;
  Error err = jsonstrict::Decoded([&] { o = OrderFrom(jsonstrict::ParseObject(text), text); });
  if (err) return err;
  return o;
}

std::string NormaliseCode(std::string_view typed) {
  // Full upper-casing in the root locale: "ß" becomes "SS", "ſ" becomes "S".
  const std::string upper = platform::FullUpper(typed);
  std::string out;
  for (char c : upper) {
    if (kCodeAlphabet.find(c) != std::string_view::npos) out += c;
  }
  return out;
}

Tokens::TimePoint GuestExpiry(Tokens::TimePoint at) {
  using namespace std::chrono;
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  // year_month_day keeps 29 February of a non-leap year as an invalid date;
  // counting days from the first of the month moves it on to 1 March.
  const year_month_day later{ymd.year() + years(10), ymd.month(), std::chrono::day(1)};
  const sys_days target = sys_days(later) + (ymd.day() - std::chrono::day(1));
  return time_point_cast<Tokens::TimePoint::duration>(target + (at - day));
}

namespace {

// The order code never reaches the log: as typed, as sent, and as printed on
// the order (groups of five joined by "-").
void HideCode(std::string_view typed, const std::string& code) {
  log::Hide(TrimSpace(typed));
  log::Hide(code);
  std::string grouped;
  for (std::size_t i = 0; i < code.size(); i += 5) grouped += (i ? "-" : "") + code.substr(i, 5);
  log::Hide(grouped);
}

}  // namespace

Result<SignIn> Activate(std::stop_token cancel, std::string_view origin, std::string_view typedCode,
                        const HTTPSettings& http) {
  if (!AllowedSite(origin)) return NewError("Torvan Dedud Cut only talks to " + kServiceDomain);
  const std::string code = NormaliseCode(typedCode);
  HideCode(typedCode, code);
  if (code.size() != kCodeLength) {
    return NewError(
        "that code doesn\xE2\x80\x99t look right: it has 20 letters and numbers, like ABCDE-FGHJK-LMNPQ-RSTUV");
  }

  auto client = NewClient(TrimSpace(origin), nullptr);
  client->Guest = true;
  client->HTTP = http;
  const json body = {{"code", code}};
  ActivateReply reply;
  Error err = client->raw(cancel, "POST", kGuestPath, {{"action", {"activate"}}}, &body, "",
                          ReplyTarget::Text([&](std::string_view text) {
                            return jsonstrict::Decoded([&] {
                              json doc = jsonstrict::ParseObject(text);
                              jsonstrict::Text(doc, "token", reply.Token);
                              log::Hide(reply.Token);
                              // A guest keeps no refresh token, but one handed
                              // out is as secret as the token.
                              if (auto it = doc.find("refresh_token"); it != doc.end() && it->is_string()) {
                                log::Hide(it->get_ref<const std::string&>());
                              }
                              reply.Order = OrderFrom(doc, text);
                            });
                          }));
  if (err) return err;
  if (reply.Token.size() != kGuestTokenLength || !reply.Token.starts_with(kGuestTokenPrefix)) {
    return NewError("Torvan sent an unexpected reply");
  }
  SignIn out;
  out.Tokens.Access = std::move(reply.Token);
  out.Tokens.AccessExpires = GuestExpiry(std::chrono::system_clock::now());
  out.Tokens.UserName = reply.Order.Reference;
  out.Order = std::move(reply.Order);
  return out;
}

Result<GuestOrder> GuestState(std::stop_token cancel, Client& client) {
  GuestOrder order;
  Error err = client.Call(cancel, "GET", kGuestPath, {{"action", {"state"}}}, nullptr,
                          ReplyTarget::Text([&](std::string_view text) {
                            auto o = GuestOrderFromJSON(text);
                            if (!o) return o.Err();
                            order = std::move(*o);
                            return Error();
                          }));
  if (err) return err;
  return order;
}

Result<std::string> GuestClaimLink(std::stop_token cancel, Client& client) {
  std::string hint;
  const json body = json::object();
  Error err = client.Call(cancel, "POST", kGuestPath, {{"action", {"claim_link"}}}, &body,
                          ReplyTarget::Text([&](std::string_view text) {
                            return jsonstrict::Decoded(
                                [&] { jsonstrict::Text(jsonstrict::ParseObject(text), "email_hint", hint); });
                          }));
  if (err) return err;
  return hint;
}

}  // namespace torvan
