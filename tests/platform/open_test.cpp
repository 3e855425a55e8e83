// The desktop's opener gets exactly one argument, the address or the absolute
// folder, and nothing else is ever handed to it. A stand-in opener on the
// search path records what it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Puts a stand-in xdg-open first on the search path for the test's length.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "calls");
    // Each run leaves a file of its own: each argument on a line, then a
    // last line with their count.
    WriteFile(dir_ / "bin" / "xdg-open",
              "#!/bin/sh\n"
              "out=$(mktemp \"" + (dir_ / "calls").string() + "/run-XXXXXX\")\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n"
              "echo \"$#\" >> \"$out\"\n"
              "mv \"$out\" \"$out.call\"\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + (old ? old : "/usr/bin:/bin"));
  }

  // What the opener was given in each run so far, once a run has ended (or
  // after ten seconds without one). The opener runs on its own, so a run that
  // should not have happened is looked for after one that should.
  std::vector<std::string> Opened() {
    std::vector<std::string> runs;
    for (int i = 0; i < 1000; ++i) {
      runs.clear();
      for (const auto& e : fs::directory_iterator(dir_ / "calls")) {
        if (e.path().extension() == ".call") runs.push_back(ReadFile(e.path()));
      }
      if (!runs.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return runs;
  }

  TempDir dir_;
  std::optional<test::ScopedEnv> path_;
};

using Runs = std::vector<std::string>;

TEST_F(ShellTest, OpensAnHttpsAddressAsItsOneArgument) {
  const std::string url = "https://www.torvan.com/p/12?a=1&b=two#x";
  ASSERT_FALSE(platform::OpenURL(url));
  EXPECT_EQ(Opened(), Runs{url + "\n1\n"});
}

TEST_F(ShellTest, RefusesWhatIsNotAPlainHttpsAddress) {
  for (const std::string url : {"http://www.torvan.com/", "file:///etc/passwd", "/etc/passwd", "https://",
                                "https://a b", "https://a\"b", "https://a\nb", "javascript:alert(1)", "-https://x"}) {
    Error err = platform::OpenURL(url);
    ASSERT_TRUE(err) << url;
    EXPECT_NE(err.Message().find("not an https address"), std::string::npos) << err.Message();
  }
  ASSERT_FALSE(platform::OpenURL("HTTPS://www.torvan.com/"));  // the scheme in any case
  EXPECT_EQ(Opened(), Runs{"HTTPS://www.torvan.com/\n1\n"}) << "a refused address was opened";
}

TEST_F(ShellTest, OpensAFolderByItsAbsolutePath) {
  const fs::path folder = dir_ / "Rough cut -- \"final\" ; $(x)";
  fs::create_directories(folder);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.Path());
  Error err = platform::OpenFolder("./Rough cut -- \"final\" ; $(x)/.");
  fs::current_path(cwd);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Opened(), Runs{folder.string() + "\n1\n"});
}

TEST_F(ShellTest, RefusesFilesAndMissingFolders) {
  WriteFile(dir_ / "clip.mov", "x");
  for (const fs::path& p : {dir_ / "clip.mov", dir_ / "missing"}) {
    Error err = platform::OpenFolder(p);
    ASSERT_TRUE(err) << p;
    EXPECT_NE(err.Message().find("not a folder"), std::string::npos) << err.Message();
  }
  ASSERT_FALSE(platform::OpenFolder(dir_ / "bin"));
  EXPECT_EQ(Opened(), Runs{(dir_ / "bin").string() + "\n1\n"}) << "a refused path was opened";
}

TEST_F(ShellTest, SaysSoWhenThereIsNoOpener) {
  test::ScopedEnv noOpener("PATH", (dir_ / "empty").string());
  Error err = platform::OpenURL("https://www.torvan.com/");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("xdg-open"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace torvan
