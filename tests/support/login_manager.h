// A login manager of the tests' own, on a private system bus: it answers
// the "Inhibit" call of the keep-awake hold and tells when each inhibitor it
// handed out was given back. Linux only.
#pragma once

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace torvan::test {

// A message bus of our own, started from a configuration that lets anyone
// own any name and call anything.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir) {
    std::filesystem::path socket = dir / "bus";
    Address = "unix:path=" + socket.string();
    std::filesystem::path config = dir / "bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" << Address << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";
    std::string arg = "--config-file=" + config.string();
    std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"), arg.data(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && pid_ > 0 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Up() const { return pid_ > 0 && std::filesystem::exists(Address.substr(10)); }

  std::string Address;

 private:
  pid_t pid_ = -1;
};

// The login manager's Inhibit call: answers each with one end of a new pipe
// and watches the other end, which reads as closed once every copy of the
// handed-out end is gone. It can be made slow (a busy bus, a policy agent
// asking): each answer waits a given time, or until the test lets it go.
class StandInLoginManager {
 public:
  struct Call {
    std::string What, Who, Why, Mode;
    int Watch = -1;
    bool Released = false;
    // The caller was still on the bus, waiting for the answer, when it went.
    bool CallerWaited = false;
  };

  explicit StandInLoginManager(const std::string& address) {
    // The bus's socket file may be there a moment before the bus takes
    // connections: a refused connection is tried again for a while.
    for (int attempt = 0; attempt < 200 && !conn_; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      DBusError err;
      dbus_error_init(&err);
      conn_ = dbus_connection_open_private(address.c_str(), &err);
      dbus_error_free(&err);
    }
    DBusError err;
    dbus_error_init(&err);
    if (conn_ && dbus_bus_register(conn_, &err)) {
      owned_ = dbus_bus_request_name(conn_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    dbus_error_free(&err);
    if (owned_) thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~StandInLoginManager() {
    thread_ = {};
    for (auto& p : pending_) dbus_message_unref(p.Message);
    for (auto& c : calls_) ::close(c.Watch);
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  bool Ready() const { return owned_; }

  // Waits up to 20 s for `pred` over the calls answered so far.
  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return pred(calls_); });
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // From now on, answers each call this long after it came.
  void SetAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
  }
  // From now on, holds every answer back until LetAnswersGo().
  void HoldAnswers() {
    std::lock_guard lock(mu_);
    holding_ = true;
  }
  void LetAnswersGo() {
    std::lock_guard lock(mu_);
    holding_ = false;
  }
  // How many Inhibit calls have come in, answered or not.
  int Received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  // Waits up to 20 s until `n` calls have come in.
  bool WaitForReceived(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return received_ >= n; });
  }

 private:
  struct Pending {
    DBusMessage* Message;
    std::chrono::steady_clock::time_point Due;
  };

  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      dbus_connection_read_write(conn_, 5);
      while (DBusMessage* msg = dbus_connection_pop_message(conn_)) {
        if (dbus_message_is_method_call(msg, "org.freedesktop.login1.Manager", "Inhibit")) {
          std::lock_guard lock(mu_);
          ++received_;
          pending_.push_back({dbus_message_ref(msg), std::chrono::steady_clock::now() + delay_});
          cv_.notify_all();
        }
        dbus_message_unref(msg);
      }
      while (DBusMessage* due = NextDue()) {
        Answer(due);
        dbus_message_unref(due);
      }
      Watch();
    }
  }

  // The oldest call whose answer may go now, taken off the list; null when none.
  DBusMessage* NextDue() {
    std::lock_guard lock(mu_);
    if (holding_ || pending_.empty() || pending_.front().Due > std::chrono::steady_clock::now()) return nullptr;
    DBusMessage* msg = pending_.front().Message;
    pending_.erase(pending_.begin());
    return msg;
  }

  void Answer(DBusMessage* msg) {
    const char *what = "", *who = "", *why = "", *mode = "";
    dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                          DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    // A caller that gave up waiting has closed its connection, and its name
    // has left the bus.
    const char* sender = dbus_message_get_sender(msg);
    const bool waited = sender && dbus_bus_name_has_owner(conn_, sender, nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    DBusMessage* reply = dbus_message_new_method_return(msg);
    dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);  // the message keeps a copy
    dbus_connection_send(conn_, reply, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(reply);
    ::close(ends[1]);
    std::lock_guard lock(mu_);
    calls_.push_back({what, who, why, mode, ends[0], false, waited});
    cv_.notify_all();
  }

  void Watch() {
    std::lock_guard lock(mu_);
    for (auto& c : calls_) {
      if (c.Released) continue;
      pollfd p{c.Watch, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN))) {
        c.Released = true;
        cv_.notify_all();
      }
    }
  }

  DBusConnection* conn_ = nullptr;
  bool owned_ = false;
  std::mutex mu_;  // guards what follows
  std::condition_variable cv_;
  std::chrono::milliseconds delay_{0};
  bool holding_ = false;
  int received_ = 0;
  std::vector<Pending> pending_;
  std::vector<Call> calls_;
  std::jthread thread_;
};

// A private system bus with a stand-in login manager on it, made the system
// bus of this process while it lives.
struct Login {
  TempDir dir;
  PrivateBus bus{dir.Path()};
  ScopedEnv env{"DBUS_SYSTEM_BUS_ADDRESS", bus.Address};
  StandInLoginManager manager{bus.Address};
};

}  // namespace torvan::test
