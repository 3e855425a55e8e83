// Cancellation: a std::stop_token is the cancel signal of every operation that
// runs a program or makes a request. Waits end at once when it fires.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "core/base/error.h"

namespace torvan {

// The cancellation, returned by an operation whose cancel signal fired.
// Recognised with Is(err, ErrCancelled()).
const Error& ErrCancelled();

// Sleeps for `d` or until `cancel` fires; returns ErrCancelled() when it fired.
Error SleepFor(std::stop_token cancel, std::chrono::milliseconds d);

// The clock behind every pause and retry wait, so tests can replace it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Waits `d` unless `cancel` fires first (then returns ErrCancelled()).
  virtual Error Sleep(std::stop_token cancel, std::chrono::milliseconds d) const;
};

// The real clock.
std::shared_ptr<const Clock> RealClock();

}  // namespace torvan
