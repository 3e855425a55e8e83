// The three rough-cut calls of the service: the production's state, starting
// a job with the user's brief, and confirming what the service found.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/store/automation.h"
#include "core/service/client.h"
#include "core/base/error.h"

namespace torvan {

// The rough-cut state of a production (the reply's "state").
Result<RCState> DedudCutState(std::stop_token cancel, Client& client, int64_t productionID);

// Starts a job from `brief`. `versionIDs` lists the clip versions to cut
// from; none (or an empty list) lets the service use all of the production's
// footage. The started job (the reply's "job").
Result<RCJob> DedudCutStart(std::stop_token cancel, Client& client, int64_t productionID,
                            const std::optional<std::vector<int64_t>>& versionIDs, const Brief& brief);

// Sends the user's confirmation of job `jobID`.
Error DedudCutConfirm(std::stop_token cancel, Client& client, int64_t productionID, int64_t jobID,
                      const Confirmation& confirmation);

}  // namespace torvan
