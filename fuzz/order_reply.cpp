// The order a guest sign-in or state reply reports: any text gives an order
// or an error, and an order comes only from a JSON object.
#include <nlohmann/json.hpp>

#include "check.h"
#include "core/service/guest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using torvan::fuzz::Check;
  const std::string_view text = torvan::fuzz::Text(data, size);
  auto order = torvan::GuestOrderFromJSON(text);
  if (!order) {
    Check(!order.Err().Message().empty(), "a refused order says why");
    return 0;
  }
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  Check(doc.is_object(), "an order comes from an object");
  Check(order->State.has_value() == (doc.contains("state") && doc["state"].is_object()),
        "the order has a state exactly when the reply holds one");
  return 0;
}
