// The shell's "open" on Linux: the desktop's opener (xdg-open) is started
// detached, without a shell, with the address or folder as its one argument.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/platform/shell_address.h"

extern char** environ;

namespace torvan::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOpener = "xdg-open";

// Starts the opener on `target` and reaps it in the background, so the
// caller never waits for the browser or the file manager.
Error Launch(const std::string& target, const std::string& shown) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return NewError("could not open " + shown + ": out of memory");
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return NewError("could not open " + shown + ": out of memory");
  }
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Its own session: a signal meant for this program's group doesn't reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  std::string program = kOpener;
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, kOpener, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == ENOENT) return NewError("could not open " + shown + ": no program to open it (" + kOpener + ") was found");
  if (rc != 0) return NewError("could not open " + shown + ": " + std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

Error OpenURL(const std::string& url) {
  if (!IsPlainHTTPSAddress(url)) return NewError("could not open " + url + ": not an https address");
  return Launch(url, url);
}

Error OpenFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  if (ec) abs = folder;
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();  // "/a/b/" → "/a/b"
  // Given a file, the opener would open it with its program.
  if (!fs::is_directory(abs, ec)) return NewError("could not open " + PathText(folder) + ": not a folder");
  return Launch(abs.native(), PathText(abs));
}

}  // namespace torvan::platform
