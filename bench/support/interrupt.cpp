#include "support/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvan::bench {
namespace fs = std::filesystem;
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::mutex mu;
std::vector<fs::path> folders;  // guarded by mu
int wake[2] = {-1, -1};         // the handler tells the watcher through this pipe

void OnSignal(int sig) {
  const unsigned char s = static_cast<unsigned char>(sig);
  (void)!::write(wake[1], &s, 1);
}

// The processes whose parent is this one.
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self) out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

void Watch() {
  unsigned char sig = 0;
  while (::read(wake[0], &sig, 1) != 1) {
  }
  std::fprintf(stderr, "interrupted: ending the programs started and removing the temporary folders\n");
  for (pid_t child : Children()) ::kill(child, SIGKILL);
  {
    std::lock_guard lock(mu);
    for (const fs::path& dir : folders) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
  // Ends as the signal would have ended it, so whoever sent it sees that.
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

void Install() {
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  std::thread(Watch).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    // A signal the benchmark was started to ignore (nohup) stays ignored.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace

void RemoveOnInterrupt(const fs::path& dir) {
  static std::once_flag installed;
  std::call_once(installed, Install);
  std::lock_guard lock(mu);
  folders.push_back(dir);
}

void KeepOnInterrupt(const fs::path& dir) {
  std::lock_guard lock(mu);
  folders.erase(std::remove(folders.begin(), folders.end(), dir), folders.end());
}

}  // namespace torvan::bench
