/*
 * Keeps one run of the app to a data folder and lets a later start pass its files to the run
 * already open. The later start makes its arguments absolute, packs them as JSON and retries
 * sending until the holder of the folder takes them or time runs out. The holder unpacks the
 * message, raises its window and adds the paths.
 */
#include "app/one_copy.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/controller.h"
#include "app/texts.h"
#include "core/base/log.h"
#include "wui/message_box.h"

namespace torvan::app {

// A null lock inside a successful result means another copy holds the file, and only that sets
// busy_. A folder or lock file that can't be made returns early with busy_ still false, so Taken()
// answers true.
DataFolderLock::DataFolderLock(const std::filesystem::path& dir) {
  if (platform::MakeOwnerOnlyDirs(dir)) return;
  auto lock = platform::TryLockFile(dir / kLockFileName);
  if (!lock) return;
  busy_ = *lock == nullptr;
  lock_ = std::move(*lock);
}

std::vector<std::string> PathArguments(const QStringList& arguments) {
  std::vector<std::string> paths;
  for (const QString& a : arguments) {
    if (a.isEmpty() || a.startsWith(QStringLiteral("--"))) continue;
    paths.push_back(QDir::toNativeSeparators(QFileInfo(a).absoluteFilePath()).toStdString());
  }
  return paths;
}

std::string StartMessage(const std::vector<std::string>& paths) {
  // By default dump throws on bytes that are not valid UTF-8; with replace, an odd file name can't
  // stop the message.
  return nlohmann::json{{"paths", paths}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> PathsOfStartMessage(std::string_view message) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // ends as none.
  auto j = nlohmann::json::parse(message, nullptr, false);
  if (!j.is_object() || !j.contains("paths") || !j["paths"].is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& p : j["paths"]) {
    // One entry that is not a string rejects the whole message; an empty string is merely skipped.
    if (!p.is_string()) return std::nullopt;
    if (!p.get_ref<const std::string&>().empty()) paths.push_back(p.get<std::string>());
  }
  return paths;
}

bool HandOver(const std::filesystem::path& dir, const std::vector<std::string>& paths) {
  const std::string message = StartMessage(paths);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Tried before the clock is checked, so there is at least one attempt.
    Error err = platform::TellRunningCopy(dir, message);
    if (!err) return true;
    if (std::chrono::steady_clock::now() >= until) {
      log::Warn("the running copy could not be told of this start: " + err.Message());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void BringForward(QWidget& window) {
  if (window.isMinimized()) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  }
  window.show();
  window.raise();
  window.activateWindow();
}

LaterStarts::LaterStarts(const std::filesystem::path& dir, Controller& controller, QWidget& window) {
  // The window may be gone by the time a queued start is handled; QPointer then reads null and the
  // start is dropped.
  QPointer<QWidget> target(&window);
  Controller* app = &controller;
  auto listener = platform::ListenForLaterStarts(dir, [app, target](std::string message) {
    std::optional<std::vector<std::string>> paths = PathsOfStartMessage(message);
    app->sync([app, target, paths = std::move(paths)]() mutable {
      if (!target) return;
      log::Info("another start of the app: its window brought forward" +
                (paths && !paths->empty() ? ", " + std::to_string(paths->size()) + " item(s) given to add" : std::string()));
      BringForward(*target);
      if (paths && !paths->empty()) app->addGiven(std::move(*paths));
    });
  });
  if (!listener) {
    log::Warn("later starts will not find this copy: " + listener.Err().Message());
    return;
  }
  listener_ = std::move(*listener);
}

LaterStarts::~LaterStarts() = default;

void SayAlreadyOpen(QWidget* parent, bool demo) {
  const QString what = demo ? QStringLiteral("The %1 demo").arg(QLatin1String(kAppTitle)) : QString(kAppTitle);
  wui::ShowBox(parent, wui::BoxIcon::Information, kAppTitle,
               what + QStringLiteral(" is already open.\n\nSwitch to its window (it may be on the taskbar); "
                                     "only one copy can work on your clips at a time."));
}

}  // namespace torvan::app
