// A program run through the platform layer ends with the process that ran
// it: killed mid-encode (a crash, a kill, a log-out), the app leaves no
// FFmpeg behind writing into its data folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/platform/platform.h"
#include "support/clips.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

using Steady = std::chrono::steady_clock;

// Polls `done` until it holds or `bound` has passed; whether it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto until = Steady::now() + bound;
  while (!done()) {
    if (Steady::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// For the test's span this process adopts what its children leave behind,
// so that it can wait for an orphaned program itself.
struct Subreaper {
  Subreaper() { ok = ::prctl(PR_SET_CHILD_SUBREAPER, 1UL) == 0; }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0UL); }
  bool ok = false;
};

TEST(Process, AProgramEndsWithTheProcessThatRanIt) {
  const auto ffmpeg = test::FFmpegPath();
  ASSERT_FALSE(ffmpeg.empty());
  Subreaper adopt;
  ASSERT_TRUE(adopt.ok);
  test::TempDir dir;
  const auto pidFile = dir / "ffmpeg.pid";
  const auto out = dir / "proxy.ts";
  // Ten minutes of picture at its own pace: an encode still under way when
  // the runner is killed. The shell gives its process id to FFmpeg.
  const std::string script = "echo $$ > " + Quoted(pidFile) + ".part && mv " + Quoted(pidFile) + ".part " +
                             Quoted(pidFile) + " && exec " + Quoted(ffmpeg) +
                             " -nostdin -loglevel error -re -f lavfi -i testsrc=size=320x240:rate=25 -t 600"
                             " -c:v libx264 -preset ultrafast -tune zerolatency -flush_packets 1 -f mpegts -y " + Quoted(out);

  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    auto r = platform::RunProcess({}, {platform::FindOnSearchPath("sh"), {"-c", script}, {}, {}});
    ::_exit(r.Ok() ? 0 : 1);
  }

  pid_t encoder = 0;
  const bool encoding = WaitUntil(
      [&] {
        std::error_code ec;
        if (encoder == 0) std::ifstream(pidFile) >> encoder;
        return encoder > 0 && std::filesystem::file_size(out, ec) > 0 && !ec;
      },
      std::chrono::seconds(60));
  ::kill(runner, SIGKILL);
  ::waitpid(runner, nullptr, 0);
  ASSERT_TRUE(encoding) << "FFmpeg did not start encoding";

  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(encoder, &status, WNOHANG) == encoder; }, std::chrono::seconds(5));
  if (!ended) {
    ::kill(encoder, SIGKILL);
    ::waitpid(encoder, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "FFmpeg outlived the process that ran it";
  if (ended) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

}  // namespace
}  // namespace torvan
