// Keeping the computer awake on Linux, against a private system bus of the
// test's own with a stand-in login manager on it: the hold is a "sleep"
// inhibitor in "block" mode, given back when the work ends, when the owner
// is destroyed and when the process holding it dies. The bus library reads
// the system bus's address once per process, so each test needs a process of
// its own, as CTest runs them (one test per run of the program).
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
#include "support/login_manager.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace torvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kWho[] = "Torvan Dedud Cut";
constexpr char kWhy[] = "Uploading your footage";

using test::Login;
using test::PrivateBus;
using test::StandInLoginManager;

bool Count(const std::vector<StandInLoginManager::Call>& calls, size_t n) { return calls.size() == n; }

// Waits up to 20 s until the owner's Held() is `held`.
bool HeldBecomes(const KeepAwake& awake, bool held) {
  for (int i = 0; i < 20000 && awake.Held() != held; ++i) std::this_thread::sleep_for(1ms);
  return awake.Held() == held;
}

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
  EXPECT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls[0].Released; }));
  EXPECT_TRUE(HeldBecomes(awake, false));
  EXPECT_TRUE(Count(login.manager.Calls(), 1));

  // Work again, then the owner goes away (the app closes).
  {
    KeepAwake again(kWho, kWhy);
    again.Want(true);
    ASSERT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls.size() == 2; }));
    EXPECT_TRUE(HeldBecomes(again, true));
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
    std::this_thread::sleep_for(200ms);  // the attempt fails meanwhile
    EXPECT_FALSE(awake.Held()) << address;
    awake.Release();
    EXPECT_FALSE(awake.Held()) << address;
  }
}

// The window thread gives the hold back while the owner thread still waits
// for a login manager that is slow to answer: neither the release nor the
// owner's end waits for the bus (the call is still waiting for its answer
// when they return), and the inhibitor that comes late is given back as soon
// as it comes.
TEST(KeepAwake, ReleaseNeverWaitsForASlowLoginManager) {
  Login login;
  ASSERT_TRUE(login.manager.Ready());
  login.manager.HoldAnswers();

  KeepAwake awake(kWho, kWhy);
  awake.Hold();
  ASSERT_TRUE(login.manager.WaitForReceived(1));  // the call is on the bus
  awake.Release();
  // Work again, and away again, while the call waits: no second call.
  awake.Hold();
  awake.Release();
  login.manager.LetAnswersGo();
  ASSERT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls.size() == 1; }));
  EXPECT_TRUE(login.manager.Calls()[0].CallerWaited) << "Release waited for the login manager";
  EXPECT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls[0].Released; }));
  EXPECT_TRUE(HeldBecomes(awake, false));
  EXPECT_EQ(login.manager.Received(), 1);

  // The owner goes (the app closes) while a call is on the bus.
  login.manager.HoldAnswers();
  {
    KeepAwake leaving(kWho, kWhy);
    leaving.Hold();
    ASSERT_TRUE(login.manager.WaitForReceived(2));
  }
  login.manager.LetAnswersGo();
  ASSERT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls.size() == 2; }));
  EXPECT_TRUE(login.manager.Calls()[1].CallerWaited) << "the owner's end waited for the login manager";
  EXPECT_TRUE(login.manager.WaitFor([](const auto& calls) { return calls[1].Released; }));
}

}  // namespace
}  // namespace torvan
