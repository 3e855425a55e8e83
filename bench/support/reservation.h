// The stand-in service and the tests' tus server as the benchmarks that
// upload through them set them up, and the service's reply to a reservation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/service/client.h"
#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/tus_server.h"

namespace torvan::bench {

inline constexpr const char* kGuestPath = "/api/guest_dedud_cut.php";

// Reservation `n`, whose upload goes to `endpoint`.
inline std::string ReservationReply(const std::string& endpoint, int n) {
  return nlohmann::json{{"session_uuid", "s-" + std::to_string(n)}, {"asset_id", n},
                        {"version_id", n},                          {"upload_endpoint", endpoint},
                        {"upload_token", "tok"},                    {"direct_tus_location", ""},
                        {"upload_expires_at", ""}}
      .dump();
}

// The stand-in service answering every guest call ("create_upload" with a
// new reservation on the tus server, the others with "ok"), and a client
// signed in to it with the token "bench-token".
struct BenchService {
  test::FakeService Service;
  test::TusServer Tus{Service};
  std::shared_ptr<Client> Guest;
  // Upload settings that reach the tus server.
  HTTPSettings Upload = UploadHTTP(Tus.Settings());

  BenchService() {
    Service.Handle("POST", kGuestPath, [this](const test::Request& r) {
      if (r.Param("action") != "create_upload") return test::Reply{.Body = R"({"ok": true})"};
      std::lock_guard lock(mu_);
      return test::Reply{.Body = ReservationReply(Tus.Endpoint(), ++reservations_)};
    });
    Guest = NewClient(Service.Origin(), std::make_shared<const Tokens>(Tokens{.Access = "bench-token"}));
    Guest->HTTP = Service.Settings();
    Guest->Guest = true;
  }
  BenchService(const BenchService&) = delete;
  BenchService& operator=(const BenchService&) = delete;

 private:
  std::mutex mu_;
  int reservations_ = 0;
};

}  // namespace torvan::bench
