// The records the demo sends, in the members and kinds the program reads:
// the order, the production's rough-cut state with its choice lists, the
// job, an upload reservation, and the reply envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "demo/job_clock.h"

namespace torvan::demo {

using ojson = nlohmann::ordered_json;

inline constexpr int64_t kProductionID = 4242;
inline constexpr int64_t kJobID = 7001;
inline constexpr const char* kOrderReference = "DEMO-4242";
inline constexpr const char* kEmailHint = "y**@example.com";
inline constexpr double kFootageLimitSeconds = 30 * 60;
inline constexpr int64_t kMaxClips = 50;
inline constexpr int64_t kRetentionDays = 30;

// A success: {"ok": true} followed by the members of `data`.
ojson OkReply(const ojson& data = ojson::object());
// A failure: {"ok": false, "error": message, "code": code}.
ojson ErrorReply(const std::string& message, const std::string& code);

// The job as the demo reports it at one moment.
struct JobView {
  int64_t ID = kJobID;
  JobPhase Phase;
  std::string Origin;
  std::optional<ojson> Discovery;  // sent while the job awaits confirmation
};
ojson JobJSON(const JobView& job);

// The production's rough-cut state; `job` none before a job has started.
ojson RCStateJSON(const std::optional<JobView>& job);

// The order, with its rough-cut state under "state".
struct OrderView {
  std::optional<JobView> Job;
  double FootageUsed = 0;
  bool Reported = false;
};
ojson OrderJSON(const OrderView& order);

}  // namespace torvan::demo
