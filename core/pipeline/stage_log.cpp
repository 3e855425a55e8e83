#include "core/pipeline/stage_log.h"

#include <chrono>
#include <map>
#include <mutex>

#include "core/base/log.h"

namespace torvan {
namespace {

using Clock = std::chrono::steady_clock;

// When each clip entered its present stage in this run.
struct Entered {
  std::mutex mu;
  std::map<std::string, Clock::time_point> at;
};

Entered& E() {
  static Entered* e = new Entered;  // workers may still log while the program ends
  return *e;
}

}  // namespace

void LogClipTaken(const std::string& id, const std::string& stage) {
  {
    Entered& e = E();
    std::lock_guard lock(e.mu);
    e.at.emplace(id, Clock::now());  // a stage's time counts from when it was entered
  }
  log::Info("clip " + id + ": taken up in " + stage);
}

void LogStageMove(const std::string& id, const std::string& from, const std::string& to) {
  if (from == to) return;
  const auto now = Clock::now();
  std::string spent;
  {
    Entered& e = E();
    std::lock_guard lock(e.mu);
    auto it = e.at.find(id);
    if (it != e.at.end()) {
      spent = " after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second).count()) +
              " ms";
    }
    if (to == "done" || to == "failed" || to == "duplicate") {
      if (it != e.at.end()) e.at.erase(it);
    } else {
      e.at[id] = now;
    }
  }
  log::Info("clip " + id + ": " + from + " \xE2\x86\x92 " + to + spent);
}

void LogClipFailure(const std::string& id, const std::string& stage, int attempt, const Error& err) {
  log::Fail("clip " + id + " in " + stage + ", attempt " + std::to_string(attempt), err);
}

}  // namespace torvan
