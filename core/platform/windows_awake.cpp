// Staying awake on Windows: the system-required state, set continuously by
// the thread that holds it until that thread clears it again.
#include <windows.h>

#include "core/platform/platform.h"

namespace torvan::platform {
namespace {

class ExecutionStateHold final : public AwakeHold {
 public:
  // Back to the normal state; the display and the system may sleep again.
  ~ExecutionStateHold() override { SetThreadExecutionState(ES_CONTINUOUS); }
};

}  // namespace

// Windows shows no reason for this state, so `who` and `why` go unused.
std::unique_ptr<AwakeHold> TakeAwakeHold(const std::string&, const std::string&) {
  if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) return nullptr;
  return std::make_unique<ExecutionStateHold>();
}

}  // namespace torvan::platform
