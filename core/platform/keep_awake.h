// Keeping the computer awake while work runs: one small owner that the app
// holds. Hold() and Release() only say what is wanted and return at once; the
// system's hold is taken, kept and given back by a thread of the owner's own,
// as Windows wants it. Asking the system may take seconds (on Linux a D-Bus
// call that can wait up to 5 s for the login manager), so the caller, the
// window thread, never waits for it.
//
//   KeepAwake awake("Torvan Dedud Cut", "Uploading your footage");
//   awake.Hold();     // work started
//   awake.Release();  // work ended or paused; also done by the destructor
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace torvan {

class KeepAwake {
 public:
  KeepAwake(std::string who, std::string why);
  // Releases the hold without waiting: the owner thread gives it back (after
  // a call to the system it may be inside) and ends on its own. Should the
  // process end first, the system drops the hold with it.
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Asks for the hold unless it is asked for already. Returns at once.
  void Hold();
  // Asks for the hold to be given back. Returns at once; the owner thread
  // gives it back as soon as it can (Held() turns false then).
  void Release();
  // Sets the hold to follow `on`.
  void Want(bool on) { on ? Hold() : Release(); }
  // True while the system has granted the hold and it has not been given back.
  bool Held() const;

  // What the owner thread and this object share; it lives as long as either.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread owner_;  // started by the first Hold()
};

}  // namespace torvan
