// The demo's temporary folder (uploaded proxies, the package) when a demo
// ends without stopping, killed by a signal: the next demo's start removes
// it, and only it: never the folder of a demo still running, nor anything
// that is not a demo's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "demo/demo.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace torvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Run only as the child of the test below: starts a demo, writes where its
// folder is, and waits to be killed.
TEST(DemoLeftoversChild, DISABLED_RunsUntilKilled) {
  const char* report = std::getenv("TORVAN_DEMO_CHILD");
  if (!report) GTEST_SKIP();
  auto demo = StartDemo();
  ASSERT_TRUE(demo.Ok()) << demo.Err().Message();
  test::WriteFile((*demo)->Folder() / "uploads" / "proxy-upload", std::string(1000, 'p'));
  test::WriteFile(fs::path(std::string(report) + ".tmp"), (*demo)->Folder().string());
  fs::rename(std::string(report) + ".tmp", report);
  for (;;) std::this_thread::sleep_for(1s);
}

// The folder of a demo killed with SIGKILL, started in a child process.
fs::path KilledDemoFolder(const fs::path& report) {
  test::ScopedEnv child("TORVAN_DEMO_CHILD", report.string());
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv = {self.data(), const_cast<char*>("--gtest_also_run_disabled_tests"),
                             const_cast<char*>("--gtest_filter=DemoLeftoversChild.DISABLED_RunsUntilKilled"),
                             nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return {};
  for (int i = 0; i < 3000 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return fs::exists(report) ? fs::path(test::ReadFile(report)) : fs::path();
}

TEST(DemoLeftovers, AKilledDemosFolderIsRemovedAtTheNextStart) {
  test::TempDir tmp;  // the system's temporary folder for this test
  test::TempDir reports;
  const fs::path base = tmp.Path();
  test::ScopedEnv env("TMPDIR", base.string());
  ASSERT_EQ(platform::TempDir(), base);

  const fs::path killed = KilledDemoFolder(reports / "killed");
  ASSERT_FALSE(killed.empty());
  ASSERT_EQ(killed.parent_path(), base);
  ASSERT_TRUE(fs::exists(killed / "uploads" / "proxy-upload"));  // left behind

  // What must stay: a demo running in this process; a folder named like a
  // demo's without its lock file (one being made, or an older build's); a
  // folder of someone else's with a free lock file of that name; a link
  // named like a demo's folder, to a folder with a free lock.
  auto running = StartDemo();
  ASSERT_TRUE(running.Ok()) << running.Err().Message();
  const fs::path runningFolder = (*running)->Folder();
  test::WriteFile(base / "tvdemo-0123456789abcdef" / "uploads" / "x", "x");
  test::WriteFile(base / "other" / "demo.lock", "");
  test::WriteFile(tmp / "elsewhere" / "demo.lock", "");
  fs::create_directory_symlink(base / "elsewhere", base / "tvdemo-link");

  auto next = StartDemo();
  ASSERT_TRUE(next.Ok()) << next.Err().Message();
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(runningFolder / "demo.lock"));
  EXPECT_TRUE(fs::exists(base / "tvdemo-0123456789abcdef" / "uploads" / "x"));
  EXPECT_TRUE(fs::exists(base / "other" / "demo.lock"));
  EXPECT_TRUE(fs::is_symlink(base / "tvdemo-link"));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "demo.lock"));

  // A demo that stops as it should takes its folder with it.
  const fs::path nextFolder = (*next)->Folder();
  next = Error();
  EXPECT_FALSE(fs::exists(nextFolder));
  EXPECT_TRUE(fs::exists(runningFolder));
}

}  // namespace
}  // namespace torvan
