// An upload reservation: the service's answer to "create_upload". Kept in the
// queue with its clip and used by the upload and the clip pipeline.
#pragma once

#include <cstdint>
#include <string>

namespace torvan {

struct Reservation {
  std::string SessionUUID{};     // "session_uuid"
  std::int64_t AssetID = 0;      // "asset_id"
  std::int64_t VersionID = 0;    // "version_id"
  std::string UploadEndpoint{};  // "upload_endpoint"
  std::string UploadToken{};     // "upload_token"
  std::string DirectLocation{};  // "direct_tus_location"
  std::string UploadExpiresAt{};  // "upload_expires_at", as the service writes it

  friend bool operator==(const Reservation&, const Reservation&) = default;
};

}  // namespace torvan
