#include "core/platform/keep_awake.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/platform/platform.h"

namespace torvan {

struct KeepAwake::Shared {
  Shared(std::string w, std::string y) : who(std::move(w)), why(std::move(y)) {}
  const std::string who;
  const std::string why;
  std::mutex mu;  // guards wanted and leaving
  std::condition_variable wake;
  bool wanted = false;   // what the owner's callers ask for
  bool leaving = false;  // the owner object is gone: give back and end
  std::atomic<bool> held{false};
};

namespace {

// The owner thread: takes and gives back the system's hold as `wanted` goes,
// one request at a time, until the owner object goes. A plain flag and
// condition variable rather than a stop-token wait, which was seen to hang in
// the MinGW build under Wine.
void Own(const std::shared_ptr<KeepAwake::Shared>& s) {
  std::unique_ptr<platform::AwakeHold> hold;
  bool asked = false;  // what the thread last acted on (a refused hold counts as asked)
  for (;;) {
    bool want = false;
    {
      std::unique_lock lock(s->mu);
      s->wake.wait(lock, [&] { return s->leaving || s->wanted != asked; });
      if (s->leaving) break;
      want = s->wanted;
    }
    asked = want;
    if (want) {
      hold = platform::TakeAwakeHold(s->who, s->why);  // may take seconds
      s->held = hold != nullptr;
    } else {
      s->held = false;
      hold.reset();
    }
  }
  s->held = false;
  hold.reset();
}

}  // namespace

KeepAwake::KeepAwake(std::string who, std::string why)
    : shared_(std::make_shared<Shared>(std::move(who), std::move(why))) {}

KeepAwake::~KeepAwake() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->wanted = false;
    shared_->leaving = true;
  }
  shared_->wake.notify_all();
  // The thread may be inside a call to the system that takes seconds; it
  // holds its own share of the state and ends by itself once that returns.
  if (owner_.joinable()) owner_.detach();
}

void KeepAwake::Hold() {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->wanted) return;
    shared_->wanted = true;
  }
  if (!owner_.joinable()) owner_ = std::thread([s = shared_] { Own(s); });
  shared_->wake.notify_all();
}

void KeepAwake::Release() {
  {
    std::lock_guard lock(shared_->mu);
    if (!shared_->wanted) return;
    shared_->wanted = false;
  }
  shared_->wake.notify_all();
}

bool KeepAwake::Held() const { return shared_->held; }

}  // namespace torvan
