#include "core/platform/keep_awake.h"

#include <utility>

#include "core/platform/platform.h"

namespace torvan {

KeepAwake::KeepAwake(std::string who, std::string why) : who_(std::move(who)), why_(std::move(why)) {}

KeepAwake::~KeepAwake() { Release(); }

void KeepAwake::Hold() {
  std::lock_guard lock(mu_);
  if (owner_.joinable()) return;
  owner_ = std::jthread([this](std::stop_token stop) {
    auto hold = platform::TakeAwakeHold(who_, why_);
    held_ = hold != nullptr;
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock l(m);
    wake.wait(l, stop, [] { return false; });
    hold.reset();
    held_ = false;
  });
}

void KeepAwake::Release() {
  std::jthread owner;
  {
    std::lock_guard lock(mu_);
    owner = std::move(owner_);
  }
  if (owner.joinable()) {
    owner.request_stop();
    owner.join();
  }
}

}  // namespace torvan
