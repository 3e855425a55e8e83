// Keeping the computer awake on Linux, against a private system bus of the
// test's own with a stand-in login manager on it: the hold is a "sleep"
// inhibitor in "block" mode, given back when the work ends, when the owner
// is destroyed and when the process holding it dies.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/keep_awake.h"
#include "core/platform/platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace torvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kWho[] = "Torvan Dedud Cut";
constexpr char kWhy[] = "Uploading your footage";

// A message bus of our own, started from a configuration that lets anyone
// own any name and call anything.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) {
    fs::path socket = dir / "bus";
    Address = "unix:path=" + socket.string();
    fs::path config = dir / "bus.conf";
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
    for (int i = 0; i < 500 && pid_ > 0 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Up() const { return pid_ > 0 && fs::exists(Address.substr(10)); }

  std::string Address;

 private:
  pid_t pid_ = -1;
};

// The login manager's Inhibit call: answers each with one end of a new pipe
// and watches the other end, which reads as closed once every copy of the
// handed-out end is gone.
class StandInLoginManager {
 public:
  struct Call {
    std::string What, Who, Why, Mode;
    int Watch = -1;
    bool Released = false;
  };

  explicit StandInLoginManager(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    conn_ = dbus_connection_open_private(address.c_str(), &err);
    if (conn_ && dbus_bus_register(conn_, &err)) {
      owned_ = dbus_bus_request_name(conn_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    dbus_error_free(&err);
    if (owned_) thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~StandInLoginManager() {
    thread_ = {};
    for (auto& c : calls_) ::close(c.Watch);
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  bool Ready() const { return owned_; }

  // Waits up to 20 s for `pred` over the calls so far.
  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return pred(calls_); });
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      dbus_connection_read_write(conn_, 20);
      while (DBusMessage* msg = dbus_connection_pop_message(conn_)) {
        if (dbus_message_is_method_call(msg, "org.freedesktop.login1.Manager", "Inhibit")) Answer(msg);
        dbus_message_unref(msg);
      }
      Watch();
    }
  }

  void Answer(DBusMessage* msg) {
    const char *what = "", *who = "", *why = "", *mode = "";
    dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                          DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    DBusMessage* reply = dbus_message_new_method_return(msg);
    dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);  // the message keeps a copy
    dbus_connection_send(conn_, reply, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(reply);
    ::close(ends[1]);
    std::lock_guard lock(mu_);
    calls_.push_back({what, who, why, mode, ends[0], false});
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
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::jthread thread_;
};

struct Login {
  test::TempDir dir;
  PrivateBus bus{dir.Path()};
  test::ScopedEnv env{"DBUS_SYSTEM_BUS_ADDRESS", bus.Address};
  StandInLoginManager manager{bus.Address};
};

bool Count(const std::vector<StandInLoginManager::Call>& calls, size_t n) { return calls.size() == n; }

TEST(KeepAwake, HoldsASleepInhibitorWhileWorkRunsAndGivesItBackAtOnce) {
  Login login;
  ASSERT_TRUE(login.bus.Up());
  ASSERT_TRUE(login.manager.Ready());

  KeepAwake awake(kWho, kWhy);
  EXPECT_FALSE(awake.Held());
  awake.Hold();
  awake.Hold();  // already asked for: no second inhibitor
  ASSERT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls.size() == 1; }));
  auto calls = login.manager.Calls();
  EXPECT_EQ(calls[0].What, "sleep");
  EXPECT_EQ(calls[0].Mode, "block");
  EXPECT_EQ(calls[0].Who, kWho);
  EXPECT_EQ(calls[0].Why, kWhy);
  EXPECT_FALSE(calls[0].Released);

  awake.Release();  // the work paused
  EXPECT_FALSE(awake.Held());
  EXPECT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls[0].Released; }));
  EXPECT_TRUE(Count(login.manager.Calls(), 1));

  // Work again, then the owner goes away (the app closes).
  {
    KeepAwake again(kWho, kWhy);
    again.Want(true);
    ASSERT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls.size() == 2; }));
    for (int i = 0; i < 2000 && !again.Held(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(again.Held());
  }
  EXPECT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls[1].Released; }));
}

// Run only as the child of the test below: holds, then waits to be killed.
TEST(KeepAwakeChild, DISABLED_HoldsUntilKilled) {
  if (!std::getenv("TORVAN_AWAKE_CHILD")) GTEST_SKIP();
  KeepAwake awake(kWho, kWhy);
  awake.Hold();
  for (;;) std::this_thread::sleep_for(1s);
}

TEST(KeepAwake, ACrashedHolderGivesTheHoldBack) {
  Login login;
  ASSERT_TRUE(login.manager.Ready());
  test::ScopedEnv child("TORVAN_AWAKE_CHILD", "1");
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv = {self.data(), const_cast<char*>("--gtest_also_run_disabled_tests"),
                             const_cast<char*>("--gtest_filter=KeepAwakeChild.DISABLED_HoldsUntilKilled"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  bool held = login.manager.WaitFor([](const auto& calls) { return calls.size() == 1; });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(held);
  EXPECT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls[0].Released; }));
}

TEST(KeepAwake, CarriesOnWithoutALoginManager) {
  test::TempDir dir;
  PrivateBus emptyBus(dir.Path());  // a bus that nobody manages
  ASSERT_TRUE(emptyBus.Up());
  const std::vector<std::string> addresses = {"unix:path=" + (dir / "no-bus-here").string(), emptyBus.Address};
  for (const auto& address : addresses) {
    test::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", address);
    EXPECT_EQ(platform::TakeAwakeHold(kWho, kWhy), nullptr) << address;
    KeepAwake awake(kWho, kWhy);
    awake.Hold();
    awake.Release();  // returns: the attempt has ended
    EXPECT_FALSE(awake.Held()) << address;
  }
}

}  // namespace
}  // namespace torvan
