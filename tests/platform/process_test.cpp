/*
 * Runs small real programs through RunProcess and checks what comes back: output, exit code, or an
 * error. Most scripts go through Shell, while the argument test starts its program directly, so
 * that no shell could expand anything. A non-zero exit is still an Ok result; failing to start and
 * being cancelled are errors.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/base/cancel.h"
#include "core/platform/platform.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

platform::ProcessOptions Shell(const std::string& script) {
  // The shell is the program under test here, not a way of running one.
  return {platform::FindOnSearchPath("sh"), {"-c", script}, {}, {}};
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  auto opts = platform::ProcessOptions{platform::FindOnSearchPath("printf"), {"%s|", "a b", "$HOME", "*;x"}, {}, {}};
  auto r = platform::RunProcess({}, opts);
  ASSERT_TRUE(r.Ok()) << r.Err().Message();
  EXPECT_EQ(r->Stdout, "a b|$HOME|*;x|");
  EXPECT_EQ(r->ExitCode, 0);
}

TEST(Process, LinesStreamWhileStderrIsDrainedAndStdinIsEmpty) {
  std::vector<std::string> lines;
  // cat returns only if stdin is at its end, and the loop writes well over 64 KiB to stderr,
  // enough to block the script if nobody read it.
  auto opts = Shell(
      "cat; i=0; while [ $i -lt 3000 ]; do echo err-$i-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx >&2; i=$((i+1)); done;"
      " printf 'one\\r\\ntwo\\nlast'; exit 3");
  opts.OnStdoutLine = [&](std::string_view l) { lines.emplace_back(l); };
  auto r = platform::RunProcess({}, opts);
  ASSERT_TRUE(r.Ok()) << r.Err().Message();
  EXPECT_EQ(r->ExitCode, 3);
  // The carriage return is dropped, and the last line arrives without a newline.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
  EXPECT_LE(r->StderrTail.size(), 64u * 1024);
  EXPECT_NE(r->StderrTail.find("err-2999-"), std::string::npos);
}

TEST(Process, CancelKillsAtOnce) {
  std::stop_source source;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // exec turns the shell into sleep, leaving one process to kill.
  auto r = platform::RunProcess(source.get_token(), Shell("exec sleep 600"));
  EXPECT_TRUE(Is(r.Err(), ErrCancelled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(Process, MissingProgramAndWorkDir) {
  auto missing = platform::RunProcess({}, {"/nonexistent/program", {}, {}, {}});
  EXPECT_FALSE(missing.Ok());
  test::TempDir dir;
  auto opts = Shell("pwd");
  opts.WorkDir = dir.Path();
  auto r = platform::RunProcess({}, opts);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r->Stdout, std::filesystem::canonical(dir.Path()).string() + "\n");
}

}  // namespace
}  // namespace torvan
