// The automator's look-ups one by one, for its tests: the app itself only
// runs cycles and answers confirmations.
#pragma once

#include <stop_token>

#include <nlohmann/json.hpp>

#include "core/roughcut/automator.h"

namespace torvan {

struct AutomatorAccess {
  Automator& A;

  Automator::Uploads uploadsFor(std::stop_token cancel, int64_t productionID) {
    return A.uploadsFor(std::move(cancel), productionID);
  }
  std::string safeSiteURL(const nlohmann::json& value) const { return A.safeSiteURL(value); }
};

}  // namespace torvan
