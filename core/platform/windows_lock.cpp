// Locks and folder moves on Windows: a byte-range lock on a file opened for
// sharing (the system drops it when the handle closes, also when the process
// is ended), and a move that never replaces what is there.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/platform/windows_util.h"

namespace torvan::platform {
namespace fs = std::filesystem;
using win::Handle;
using win::LongPath;

namespace {

class RangeLock final : public FileLock {
 public:
  explicit RangeLock(Handle file) : file_(std::move(file)) {}
  ~RangeLock() override {
    OVERLAPPED at{};
    ::UnlockFileEx(file_.Get(), 0, 1, 0, &at);
  }  // the handle closes after

 private:
  Handle file_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> TryLockFile(const fs::path& path) {
  win::OwnerOnly security;
  // Shared for every use, so that another copy can open it and find it
  // locked, and the file can be removed or renamed while it is held.
  Handle file(::CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.Attributes(), OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return win::LastError("could not open " + PathText(path));
  OVERLAPPED at{};  // the first byte, which need not exist
  if (!::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::unique_ptr<FileLock>();
    return win::SystemError("could not lock " + PathText(path), code);
  }
  return std::unique_ptr<FileLock>(std::make_unique<RangeLock>(std::move(file)));
}

Result<bool> MoveFolderIfFree(const fs::path& from, const fs::path& to) {
  const std::wstring source = LongPath(from);
  const std::wstring target = LongPath(to);
  // Without MOVEFILE_REPLACE_EXISTING nothing at the target is replaced. A
  // virus scanner or indexer that has a fresh file of the folder open makes
  // the move fail for a moment; try again for up to about two seconds.
  constexpr int kAttempts = 12;
  DWORD code = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION) break;
    if (attempt + 1 < kAttempts) ::Sleep(std::min(10u << attempt, 250u));
  }
  return win::SystemError("could not move " + PathText(from) + " to " + PathText(to), code);
}

}  // namespace torvan::platform
