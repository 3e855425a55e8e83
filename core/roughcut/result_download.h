// Fetching the rough-cut result package the service delivers, straight to
// disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "core/base/error.h"
#include "core/service/client.h"

namespace torvan {

// The most of a package body written to disk; a longer body is cut there.
inline constexpr std::uint64_t kMaxResultPackage = std::uint64_t{512} << 20;  // 512 MiB
// Fetches the order's result package into `target` with the client's guest
// token. The body is streamed to `target` + ".part" (owner-only), which takes
// the target's place only once the whole body is in (a body longer than
// kMaxResultPackage is cut there, and then fails to unpack); on any failure it
// is removed and an existing target stays as it was. A 401 signs the client out
// (ErrSignedOut()); another reply that is not the package is an APIError with
// the service's message.
Error DownloadResult(std::stop_token cancel, Client& client, const std::filesystem::path& target);

}  // namespace torvan
