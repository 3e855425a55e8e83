// The user's cap on upload speed, so that uploading a card leaves room on a
// shared line. Kept in the data folder beside the session, in a file of its
// own ("upload_limit.json": {"mb_per_second": 2}); no file means no cap.
//
//   double mb = LoadUploadLimit(dataDir);           // 0: no cap
//   processor.UploadLimit->Set(LimitBytes(mb));     // applied at once
//   SaveUploadLimit(dataDir, 2);                    // 0 removes the file
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/error.h"

namespace torvan {

inline constexpr const char* kUploadLimitFile = "upload_limit.json";
// The largest cap that can be set, in MB/s (a gigabit line is 125 MB/s).
inline constexpr double kMaxUploadLimit = 10'000;
// The smallest, in MB/s: 10 kB/s, below which a clip would take days.
inline constexpr double kMinUploadLimit = 0.01;

// The cap in MB/s (decimal megabytes, as lines are sold); 0 when none is set
// or the file does not read.
double LoadUploadLimit(const std::filesystem::path& dataDir);
// Keeps the cap (0 or less: none, and the file goes).
Error SaveUploadLimit(const std::filesystem::path& dataDir, double mbPerSecond);
// The cap in bytes per second, for the transfers; 0 for none.
std::int64_t LimitBytes(double mbPerSecond);
// A cap as the user types it: "2", "1.5", "0,5" (a decimal comma too), with
// or without "MB/s"; "", "off", "0" or "none" for none. Nothing when it does
// not read or is out of range. Read the same under every locale.
std::optional<double> ParseUploadLimit(std::string_view text);

}  // namespace torvan
