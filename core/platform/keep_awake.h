// Keeping the computer awake while work runs: one small owner that the app
// holds. Hold() returns at once; the system's hold is taken, kept and given
// back by a thread of the owner's own, as Windows wants it.
//
//   KeepAwake awake("Torvan Dedud Cut", "Uploading your footage");
//   awake.Hold();     // work started
//   awake.Release();  // work ended or paused; also done by the destructor
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace torvan {

class KeepAwake {
 public:
  KeepAwake(std::string who, std::string why);
  // Releases the hold.
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Asks for the hold unless it is asked for already. Returns at once.
  void Hold();
  // Gives the hold back; returns once it is given back. Nothing when not held.
  void Release();
  // Sets the hold to follow `on`.
  void Want(bool on) { on ? Hold() : Release(); }
  // True while the system has granted the hold.
  bool Held() const { return held_; }

 private:
  const std::string who_;
  const std::string why_;
  std::mutex mu_;  // guards owner_ and the flags behind stop_
  std::condition_variable wake_;
  std::shared_ptr<bool> stop_;  // the current owner's; each owner has its own
  std::thread owner_;
  std::atomic<bool> held_{false};
};

}  // namespace torvan
