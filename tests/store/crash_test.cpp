// Kills a process that saves the queue at random moments; after every kill
// the file must be complete and one of the versions that was written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <random>
#include <thread>

#include "core/store/queue.h"
#include "store/versions.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

// True when the file is exactly version N of the queue for some N.
bool IsAVersion(const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return false;
  std::string mode = doc["settings"].value("mode", "");
  if (mode.size() < 2 || mode[0] != 'v') return false;
  Queue q("unused");
  test::FillVersion(q, std::stoi(mode.substr(1)));
  return *q.Encode() == text;
}

struct Outcome {
  int checked = 0;
  int broken = 0;
};

Outcome KillRepeatedly(const char* mode, int kills) {
  test::TempDir dir;
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delayUs(200, 25000);
  Outcome out;
  for (int k = 0; k < kills; ++k) {
    int ready[2];
    if (::pipe(ready) != 0) ADD_FAILURE() << "pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(ready[1], 1);
      ::close(ready[0]);
      ::close(ready[1]);
      ::execl(TORVAN_QUEUE_SAVER, TORVAN_QUEUE_SAVER, dir.Path().c_str(), mode, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    char buf[8];
    ssize_t got = ::read(ready[0], buf, sizeof buf);  // the first version is on disk
    ::close(ready[0]);
    EXPECT_GT(got, 0) << "the saver did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself";
    if (!std::filesystem::exists(dir / "queue.json")) continue;
    ++out.checked;
    if (!IsAVersion(test::ReadFile(dir / "queue.json"))) ++out.broken;
  }
  std::printf("%s writer: %d kills checked, %d left a broken file\n", mode, out.checked, out.broken);
  return out;
}

TEST(CrashSafety, EveryKillLeavesACompleteVersion) {
  Outcome o = KillRepeatedly("atomic", 250);
  EXPECT_GT(o.checked, 200);
  EXPECT_EQ(o.broken, 0);
}

TEST(CrashSafety, TheHarnessCatchesAnInPlaceWriter) {
  Outcome o = KillRepeatedly("naive", 250);
  EXPECT_GT(o.checked, 200);
  EXPECT_GT(o.broken, 0);
}

}  // namespace
}  // namespace torvan
