// Time from the cancel signal to MakeProxy returning, with the encode of a
// 1080p clip well under way and the signal fired from another thread, as a
// pause does. Prints "cancel_encode MS ms", the median.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/base/cancel.h"
#include "core/media/proxy.h"
#include "support/media.h"

using namespace torvan;
using namespace torvan::bench;
namespace fs = std::filesystem;

int main() {
  constexpr int kRuns = 7;
  const Tools tools = FindRealTools();
  Scratch scratch;
  const BenchClip clip = MakeBenchClip(scratch.Path());
  const std::string target = (scratch.Path() / "proxy.mp4").string();

  std::vector<double> millis;
  for (int i = 0; i < kRuns; ++i) {
    // New for each run, since a requested stop can't be taken back.
    std::stop_source stop;
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    Error err;
    std::chrono::steady_clock::time_point returned;
    std::thread worker([&] {
      // The first progress report shows that encoding has begun; later ones just set the flag
      // again.
      err = MakeProxy(stop.get_token(), tools, clip.Path.string(), clip.Info, target, 720, 24, [&](double) {
        std::lock_guard lock(mu);
        started = true;
        cv.notify_all();
      });
      // Taken on the worker itself, so ending and joining the thread don't count in the time.
      returned = std::chrono::steady_clock::now();
    });
    {
      std::unique_lock lock(mu);
      // The condition also covers a report that arrived before this wait began.
      cv.wait(lock, [&] { return started; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto fired = std::chrono::steady_clock::now();
    stop.request_stop();
    // After the join, `err` and `returned` can be read here without the lock.
    worker.join();
    // A run counts only if it ended as cancelled and left neither a partial nor a finished file;
    // an encode that completed before the signal fails here too.
    if (err != ErrCancelled() || fs::exists(target + ".part.mp4") || fs::exists(target)) {
      std::fprintf(stderr, "the cancelled encode did not end cleanly: %s\n", err.Message().c_str());
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(returned - fired).count());
    std::printf("run %d: %.2f ms\n", i + 1, millis.back());
    std::fflush(stdout);
  }
  std::printf("cancel_encode %.1f ms\n", Median(millis));
  return 0;
}
