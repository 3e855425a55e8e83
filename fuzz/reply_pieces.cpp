// The smaller replies of the service: a token reply, an upload reservation,
// and the error text of a reply that should have been a result package. Any
// text gives a record, an error or the fallback.
#include <nlohmann/json.hpp>

#include "check.h"
#include "core/roughcut/result_package.h"
#include "core/service/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  using torvan::fuzz::Check;
  const std::string text(torvan::fuzz::Text(data, size));

  const std::string error = torvan::jsonError(text, "fallback");
  Check(error == "fallback" || (!error.empty() && error.find('"') == std::string::npos &&
                                text.find("\"error\":\"" + error + "\"") != std::string::npos),
        "the error text is the fallback or the first error member's text");

  const auto reservation = torvan::reservationFromReply(text);
  if (reservation) Check(json::parse(text, nullptr, false).is_object(), "a reservation comes from an object");

  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return 0;
  using Clock = std::chrono::system_clock;
  const Clock::time_point now = Clock::time_point(std::chrono::seconds(1'800'000'000));
  torvan::Tokens old;
  old.Access = "old access";
  old.Refresh = "old refresh";
  old.UserName = "old name";
  const torvan::Tokens t = torvan::tokensFromResponse(doc, &old, now);
  const auto century = std::chrono::hours(24 * 366 * 100 + 1);
  for (auto at : {t.AccessExpires, t.RefreshExpires}) {
    Check(at == Clock::time_point{} || (at > now - century && at < now + century),
          "an expiry stays within a century of now");
  }
  if (!doc.is_object()) Check(t.Access.empty() && t.Refresh.empty(), "a reply that is not an object holds no token");
  return 0;
}
