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
    // Each argument on a line of its own, then a last line with the count.
    WriteFile(dir_ / "bin" / "xdg-open",
              "#!/bin/sh\n"
              "out=\"" + (dir_ / "args").string() + "\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
              "echo \"$#\" >> \"$out.tmp\"\n"
              "mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + (old ? old : "/usr/bin:/bin"));
  }

  // What the opener was given (its arguments, one a line, then their count),
  // once it has run; empty if it never does.
  std::string Opened() {
    const fs::path args = dir_ / "args";
    for (int i = 0; i < 1000 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(args) ? ReadFile(args) : std::string();
  }

  TempDir dir_;
  std::optional<test::ScopedEnv> path_;
};

TEST_F(ShellTest, OpensAnHttpsAddressAsItsOneArgument) {
  const std::string url = "https://www.torvan.com/p/12?a=1&b=two#x";
  ASSERT_FALSE(platform::OpenURL(url));
  EXPECT_EQ(Opened(), url + "\n1\n");
}

TEST_F(ShellTest, RefusesWhatIsNotAPlainHttpsAddress) {
  for (const std::string url : {"http://www.torvan.com/", "file:///etc/passwd", "/etc/passwd", "https://",
                                "https://a b", "https://a\"b", "https://a\nb", "javascript:alert(1)", "-https://x"}) {
    Error err = platform::OpenURL(url);
    ASSERT_TRUE(err) << url;
    EXPECT_NE(err.Message().find("not an https address"), std::string::npos) << err.Message();
  }
  ASSERT_FALSE(platform::OpenURL("HTTPS://www.torvan.com/"));  // the scheme in any case
  EXPECT_EQ(Opened(), "HTTPS://www.torvan.com/\n1\n");
}

TEST_F(ShellTest, OpensAFolderByItsAbsolutePath) {
  const fs::path folder = dir_ / "Rough cut -- \"final\" ; $(x)";
  fs::create_directories(folder);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.Path());
  Error err = platform::OpenFolder("./Rough cut -- \"final\" ; $(x)/.");
  fs::current_path(cwd);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Opened(), folder.string() + "\n1\n");
}

TEST_F(ShellTest, RefusesFilesAndMissingFolders) {
  WriteFile(dir_ / "clip.mov", "x");
  for (const fs::path& p : {dir_ / "clip.mov", dir_ / "missing"}) {
    Error err = platform::OpenFolder(p);
    ASSERT_TRUE(err) << p;
    EXPECT_NE(err.Message().find("not a folder"), std::string::npos) << err.Message();
  }
  EXPECT_FALSE(fs::exists(dir_ / "args")) << "the opener ran";
}

TEST_F(ShellTest, SaysSoWhenThereIsNoOpener) {
  test::ScopedEnv noOpener("PATH", (dir_ / "empty").string());
  Error err = platform::OpenURL("https://www.torvan.com/");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("xdg-open"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace torvan
