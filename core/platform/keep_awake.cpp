#include "core/platform/keep_awake.h"

#include <utility>

#include "core/platform/platform.h"

namespace torvan {

KeepAwake::KeepAwake(std::string who, std::string why) : who_(std::move(who)), why_(std::move(why)) {}

KeepAwake::~KeepAwake() { Release(); }

void KeepAwake::Hold() {
  std::lock_guard lock(mu_);
  if (owner_.joinable()) return;
  stop_ = std::make_shared<bool>(false);
  owner_ = std::thread([this, stop = stop_] {
    auto hold = platform::TakeAwakeHold(who_, why_);
    held_ = hold != nullptr;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&stop] { return *stop; });
    }
    hold.reset();
    held_ = false;
  });
}

// A plain flag and condition variable rather than a stop-token wait, which
// was seen to hang in the MinGW build under Wine.
void KeepAwake::Release() {
  std::thread owner;
  {
    std::lock_guard lock(mu_);
    owner = std::move(owner_);
    if (stop_) *stop_ = true;
  }
  wake_.notify_all();
  if (owner.joinable()) owner.join();
}

}  // namespace torvan
