/*
 * Provides a pause that a stop token can cut short, and the one shared error that reports it.
 */
#include "core/base/cancel.h"

#include <condition_variable>
#include <mutex>

namespace torvan {

const Error& ErrCancelled() {
  // One body for the whole program, since Is matches by identity.
  static const Error err = NewError("the operation was cancelled");
  return err;
}

Error SleepFor(std::stop_token cancel, std::chrono::milliseconds d) {
  if (cancel.stop_requested()) return ErrCancelled();
  if (d.count() <= 0) return {};
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Always false, so only the timeout or the token ends the wait.
  bool stopped = cv.wait_for(lock, cancel, d, [] { return false; });
  (void)stopped;
  return cancel.stop_requested() ? ErrCancelled() : Error();
}

Error Clock::Sleep(std::stop_token cancel, std::chrono::milliseconds d) const {
  return SleepFor(std::move(cancel), d);
}

std::shared_ptr<const Clock> RealClock() {
  static const auto clock = std::make_shared<const Clock>();
  return clock;
}

}  // namespace torvan
