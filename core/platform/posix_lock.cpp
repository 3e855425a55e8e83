// Locks and folder moves on Linux: flock() locks, which belong to the open
// file (so two locks of one process exclude each other as well) and end with
// the last descriptor, closed by the system when the process dies; and
// renameat2() that never replaces what is there.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/platform.h"

namespace torvan::platform {
namespace fs = std::filesystem;
namespace {

class FlockLock final : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }  // ends the lock

 private:
  const int fd_;
};

Error SysError(const std::string& what, int err) { return NewError(what + ": " + std::strerror(err)); }

}  // namespace

Result<std::unique_ptr<FileLock>> TryLockFile(const fs::path& path) {
  // Not inherited by child programs (O_CLOEXEC); a link is not followed.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return SysError("could not open " + path.string(), errno);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return SysError("could not lock " + path.string(), e);
  }
  return std::unique_ptr<FileLock>(std::make_unique<FlockLock>(fd));
}

Result<bool> MoveFolderIfFree(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without the flag: a plain rename, which replaces no
    // file and no folder that holds anything, only an empty folder; that
    // one is refused here beforehand (a race that can lose only an empty
    // folder).
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return false;
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    e = errno;
  }
  if (e == EEXIST || e == ENOTEMPTY || e == ENOTDIR || e == EISDIR) return false;
  return SysError("could not move " + from.string() + " to " + to.string(), e);
}

}  // namespace torvan::platform
