// The service's reply to a reservation in the benchmarks that upload through
// the stand-in service and the tests' tus server.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace torvan::bench {

// Reservation `n`, whose upload goes to `endpoint`.
inline std::string ReservationReply(const std::string& endpoint, int n) {
  return nlohmann::json{{"session_uuid", "s-" + std::to_string(n)}, {"asset_id", n},
                        {"version_id", n},                          {"upload_endpoint", endpoint},
                        {"upload_token", "tok"},                    {"direct_tus_location", ""},
                        {"upload_expires_at", ""}}
      .dump();
}

}  // namespace torvan::bench
