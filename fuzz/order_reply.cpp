// The order a guest sign-in or state reply reports: any text gives an order
// or an error. An order comes only from a JSON object, and each of its
// members is the reply's member of the same name, as a JSON reader reads it
// (missing or null: the default); its state is the reply's "state".
#include <nlohmann/json.hpp>

#include "check.h"
#include "core/service/guest.h"

namespace {

using nlohmann::json;
using torvan::fuzz::Check;

json Member(const json& doc, const char* key) {
  const auto it = doc.find(key);
  return it == doc.end() ? json() : *it;
}

void SameText(const json& doc, const char* key, const std::string& got) {
  const json v = Member(doc, key);
  Check(v.is_null() ? got.empty() : v.is_string() && v.get<std::string>() == got, "a text member is the reply's");
}

void SameNumber(const json& doc, const char* key, double got) {
  const json v = Member(doc, key);
  Check(v.is_null() ? got == 0 : v.is_number() && v.get<double>() == got, "a number member is the reply's");
}

void SameWhole(const json& doc, const char* key, std::int64_t got) {
  const json v = Member(doc, key);
  Check(v.is_null() ? got == 0 : v.is_number_integer() && v.get<std::int64_t>() == got,
        "a whole-number member is the reply's");
  if (v.is_number_unsigned()) Check(got >= 0, "a whole number keeps its sign");
}

void SameFlag(const json& doc, const char* key, bool got) {
  const json v = Member(doc, key);
  Check(v.is_null() ? !got : v.is_boolean() && v.get<bool>() == got, "a flag member is the reply's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = torvan::fuzz::Text(data, size);
  auto order = torvan::GuestOrderFromJSON(text);
  if (!order) {
    Check(!order.Err().Message().empty(), "a refused order says why");
    return 0;
  }
  const auto doc = json::parse(text, nullptr, false);
  Check(doc.is_object(), "an order comes from an object");
  Check(order->State.has_value() == (doc.contains("state") && doc["state"].is_object()),
        "the order has a state exactly when the reply holds one");
  SameText(doc, "reference", order->Reference);
  SameText(doc, "status", order->Status);
  SameText(doc, "email_hint", order->EmailHint);
  SameText(doc, "phase", order->Phase);
  SameWhole(doc, "production_id", order->ProductionID);
  SameWhole(doc, "max_clips", order->MaxClips);
  SameWhole(doc, "retention_days", order->RetentionDays);
  SameNumber(doc, "footage_limit_seconds", order->FootageLimit);
  SameNumber(doc, "footage_used_seconds", order->FootageUsed);
  SameFlag(doc, "can_start", order->CanStart);
  SameFlag(doc, "reported", order->Reported);
  SameFlag(doc, "result_ready", order->ResultReady);
  const json purge = Member(doc, "purge_after");
  Check(purge.is_null() ? !order->PurgeAfter : order->PurgeAfter && purge == *order->PurgeAfter,
        "the purge date is the reply's");
  if (order->State) {
    const auto again = torvan::RCStateFromReply(text);
    Check(again && *again == *order->State, "the order's state is the reply's state");
  }
  return 0;
}
