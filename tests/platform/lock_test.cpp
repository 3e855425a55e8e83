// The lock that keeps one running copy per data folder, and the folder move
// that never replaces anything: two locks on one file exclude each other, a
// lock of a killed process is taken over, and a move onto a name in use
// leaves both sides as they were.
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
#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace torvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Free(const fs::path& file) {
  auto lock = platform::TryLockFile(file);
  EXPECT_TRUE(lock.Ok()) << lock.Err().Message();
  return lock.Ok() && *lock != nullptr;
}

TEST(FileLock, TwoLocksOnOneFileExcludeEachOther) {
  test::TempDir dir;
  const fs::path file = dir / "app.lock";
  auto first = platform::TryLockFile(file);
  ASSERT_TRUE(first.Ok()) << first.Err().Message();
  ASSERT_NE(*first, nullptr);
  EXPECT_FALSE(Free(file));  // the second copy of the app
  EXPECT_TRUE(Free(dir / "other.lock"));  // another folder's lock (the demo's) is its own
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  first->reset();  // the first copy closes
  EXPECT_TRUE(Free(file));
  EXPECT_TRUE(fs::exists(file));
}

TEST(FileLock, ALinkIsNotFollowedAndAMissingFolderIsAnError) {
  test::TempDir dir;
  test::WriteFile(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "app.lock");
  EXPECT_FALSE(platform::TryLockFile(dir / "app.lock").Ok());
  EXPECT_EQ(test::ReadFile(dir / "target"), "kept");
  EXPECT_FALSE(platform::TryLockFile(dir / "missing" / "app.lock").Ok());
}

// Run only as the child of the test below: locks the file it is given,
// says so, and waits to be killed.
TEST(FileLockChild, DISABLED_HoldsUntilKilled) {
  const char* file = std::getenv("TORVAN_LOCK_CHILD");
  if (!file) GTEST_SKIP();
  auto lock = platform::TryLockFile(file);
  ASSERT_TRUE(lock.Ok() && *lock);
  test::WriteFile(std::string(file) + ".held", "held");
  for (;;) std::this_thread::sleep_for(1s);
}

TEST(FileLock, TheLockOfAKilledProcessIsTakenOver) {
  test::TempDir dir;
  const fs::path file = dir / "app.lock";
  test::ScopedEnv child("TORVAN_LOCK_CHILD", file.string());
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv = {self.data(), const_cast<char*>("--gtest_also_run_disabled_tests"),
                             const_cast<char*>("--gtest_filter=FileLockChild.DISABLED_HoldsUntilKilled"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  bool held = false;
  for (int i = 0; i < 2000 && !held; ++i) {
    held = fs::exists(dir / "app.lock.held");
    if (!held) std::this_thread::sleep_for(10ms);
  }
  const bool busy = held && !Free(file);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(held);
  EXPECT_TRUE(busy);  // while the other copy runs
  EXPECT_TRUE(fs::exists(file));  // left behind by the killed copy
  EXPECT_TRUE(Free(file));
}

TEST(MoveFolderIfFree, MovesOnlyToAFreeName) {
  test::TempDir dir;
  auto fresh = [&] {
    fs::remove_all(dir / "fresh");
    test::WriteFile(dir / "fresh" / "cut.fcpxml", "new");
    return dir / "fresh";
  };
  // Every kind of thing at the name stays as it was, and nothing moves.
  test::WriteFile(dir / "file", "a file");
  test::WriteFile(dir / "full" / "cut.fcpxml", "edited");
  fs::create_directory(dir / "empty");
  fs::create_directory_symlink(dir / "empty", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* taken : {"file", "full", "empty", "link", "dangling"}) {
    auto moved = platform::MoveFolderIfFree(fresh(), dir / taken);
    ASSERT_TRUE(moved.Ok()) << taken << ": " << moved.Err().Message();
    EXPECT_FALSE(*moved) << taken;
    EXPECT_EQ(test::ReadFile(dir / "fresh" / "cut.fcpxml"), "new") << taken;
  }
  EXPECT_EQ(test::ReadFile(dir / "file"), "a file");
  EXPECT_EQ(test::ReadFile(dir / "full" / "cut.fcpxml"), "edited");
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

  auto moved = platform::MoveFolderIfFree(fresh(), dir / "Torvan Dedud Cut ORD-7Q");
  ASSERT_TRUE(moved.Ok()) << moved.Err().Message();
  EXPECT_TRUE(*moved);
  EXPECT_FALSE(fs::exists(dir / "fresh"));
  EXPECT_EQ(test::ReadFile(dir / "Torvan Dedud Cut ORD-7Q" / "cut.fcpxml"), "new");

  EXPECT_FALSE(platform::MoveFolderIfFree(dir / "gone", dir / "elsewhere").Ok());
}

}  // namespace
}  // namespace torvan
