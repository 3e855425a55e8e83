// One running copy of the app per data folder. Two copies on one folder
// would save one queue through the same temporary file and each overwrite the
// other's records; so the first copy holds a lock in the data folder for its
// whole run, and a second start says plainly that the app is open and ends.
// The demo's data folder is a folder of its own with a lock of its own, so a
// demo and the real app can run side by side.
#pragma once

#include <filesystem>
#include <memory>

#include "core/platform/platform.h"

class QWidget;

namespace torvan::app {

// The lock file's name in the data folder.
inline constexpr const char* kLockFileName = "app.lock";

// This run's hold on a data folder.
class DataFolderLock {
 public:
  // Takes the lock on the data folder `dir` (made when missing). When the lock
  // can't be made at all (a folder that can't be written), the run goes on
  // without it: the app then reports the folder's trouble where it meets it.
  explicit DataFolderLock(const std::filesystem::path& dir);
  // False when another copy of the app holds the folder.
  bool Taken() const { return !busy_; }

 private:
  std::unique_ptr<platform::FileLock> lock_;
  bool busy_ = false;
};

// Says in a message box that the app (or with `demo` its demo) is open
// already; returns once the user has read it.
void SayAlreadyOpen(QWidget* parent, bool demo);

}  // namespace torvan::app
