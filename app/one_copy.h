// One running copy of the app per data folder. Two copies on one folder
// would save one queue through the same temporary file and each overwrite the
// other's records; so the first copy holds a lock in the data folder for its
// whole run. A second start hands what it was given (files and folders
// dropped on the program's icon) to the running copy, which brings its window
// to the front and adds them as a drop on it would, and ends without a word;
// only when the running copy can't be reached does it say that the app is
// open. The demo's data folder is a folder of its own with a lock of its own,
// so a demo and the real app can run side by side.
#pragma once

#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The files and folders among the program's arguments (those after the
// program's name): every one that does not start with "--", made absolute
// against the current folder.
std::vector<std::string> PathArguments(const QStringList& arguments);

// What a later start hands over, and its reading (none for a message that
// does not read).
std::string StartMessage(const std::vector<std::string>& paths);
std::optional<std::vector<std::string>> PathsOfStartMessage(std::string_view message);

// A later start's side: hands `paths` to the copy that holds `dir`. True once
// that copy has taken them; tries for a few seconds, since a copy that has
// just taken the folder listens a moment later.
bool HandOver(const std::filesystem::path& dir, const std::vector<std::string>& paths);

// Brings `window` to the front: restored when minimised (to maximised when it
// was), raised and made active.
void BringForward(QWidget& window);

class Controller;

// The running copy's side, while it lives: each later start on `dir` brings
// `window` to the front and adds the paths it was given with the
// controller's addGiven, as a drop on the window does (with the same checks).
// Without a way to listen (a folder path too long for a socket, say), later
// starts find no one and say that the app is open.
class LaterStarts {
 public:
  LaterStarts(const std::filesystem::path& dir, Controller& controller, QWidget& window);
  ~LaterStarts();
  LaterStarts(const LaterStarts&) = delete;
  LaterStarts& operator=(const LaterStarts&) = delete;
  bool Listening() const { return listener_ != nullptr; }

 private:
  std::unique_ptr<platform::StartListener> listener_;
};

// Says in a message box that the app (or with `demo` its demo) is open
// already; returns once the user has read it.
void SayAlreadyOpen(QWidget* parent, bool demo);

}  // namespace torvan::app
