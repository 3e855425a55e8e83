// Where a stand-in server holds requests back for the cancel and pause
// benchmarks, with a count of the requests that have reached it and of those
// held now, so that a run can wait until the previous run's request has let
// go and its own request has arrived before it measures anything.
//
//   bench::Gate gate;
//   svc.Handle("POST", "/stall", [&](const test::Request&) { gate.Hold(); return test::Reply{}; });
//   ... start the request ...
//   gate.AwaitHeld(arrivedBefore + 1);   // this run's request is being held
//   ... cancel, measure ...
//   gate.ReleaseAll();                    // the held request's handler has returned
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace torvan::bench {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // Lets everything go for good, so that no server thread waits on it.
  ~Gate() { Open(); }

  // Called by a server thread: counts an arrival and waits for the next
  // release (or five minutes).
  void Hold() {
    std::unique_lock lock(mu_);
    const unsigned long seen = releases_;
    ++arrived_;
    ++held_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::minutes(5), [&] { return releases_ != seen || open_; });
    --held_;
    cv_.notify_all();
  }

  // Requests that have reached Hold so far.
  std::size_t Arrived() const {
    std::lock_guard lock(mu_);
    return arrived_;
  }

  // Waits until `arrivals` requests have reached Hold and one is held now;
  // false when `bound` passed first.
  bool AwaitHeld(std::size_t arrivals, std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return arrived_ >= arrivals && held_ > 0; });
  }

  // Lets the held requests go and waits until their handlers have returned;
  // false when `bound` passed first.
  bool ReleaseAll(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    ++releases_;
    cv_.notify_all();
    return cv_.wait_for(lock, bound, [&] { return held_ == 0; });
  }

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  unsigned long releases_ = 0;
  std::size_t arrived_ = 0;
  std::size_t held_ = 0;
  bool open_ = false;
};

}  // namespace torvan::bench
