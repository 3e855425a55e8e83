#include "app/run.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>

#include "app/main_window.h"
#include "app/one_copy.h"
#include "app/texts.h"
#include "app/window_place.h"
#include "core/store/queue.h"
#include "wui/message_box.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace torvan::app {

bool HaveDisplay() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

QIcon AppIcon() {
#ifdef _WIN32
  if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"APP")) {
    QImage image = QImage::fromHICON(icon);
    if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
  }
  return {};
#else
  return QIcon(QStringLiteral(":/torvan/app.ico"));
#endif
}

namespace {

Rect ToRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Puts the window inside a screen's available area (at any scaling: Qt's
// sizes are device-independent), where it was last time when that fits, and
// shows it.
void PlaceAndShow(QWidget& window, const std::filesystem::path& dataDir) {
  const std::optional<WindowPlace> kept = LoadWindowPlace(dataDir);
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    std::vector<Rect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.push_back(ToRect(screen->availableGeometry()));
    const Rect r = PlaceWindow(kept ? std::optional<Rect>(kept->Inner) : std::nullopt, screens,
                               ToRect(primary->availableGeometry()), window.width(), window.height(),
                               window.minimumWidth(), window.minimumHeight());
    // On a screen smaller than the window's least size, the least gives way.
    window.setMinimumSize(std::min(window.minimumWidth(), r.W), std::min(window.minimumHeight(), r.H));
    window.setGeometry(r.X, r.Y, r.W, r.H);
  }
  if (kept && kept->Maximized) {
    window.showMaximized();
  } else {
    window.show();
  }
}

void KeepPlace(const QWidget& window, const std::filesystem::path& dataDir) {
  const bool maximized = window.isMaximized();
  const QRect inner = maximized ? window.normalGeometry() : window.geometry();
  if (!inner.isValid()) return;
  if (Error err = SaveWindowPlace(dataDir, {ToRect(inner), maximized})) {
    std::fprintf(stderr, "the window's place was not kept: %s\n", err.Message().c_str());
  }
}

}  // namespace

int RunApp(int argc, char** argv, ControllerOptions options, PrepareRun prepare) {
  if (!HaveDisplay()) {
    std::fputs(
        "Torvan Dedud Cut needs a desktop to show its window, and none was found here "
        "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n",
        stderr);
    return 1;
  }
  QApplication qapp(argc, argv);
  // Before anything reads or writes the data folder.
  if (options.Dir.empty()) options.Dir = AppDataDir("Dedud Cut");
  // Files and folders dropped on the program's icon or shortcut.
  const std::vector<std::string> given = PathArguments(QCoreApplication::arguments().mid(1));
  DataFolderLock lock(options.Dir);
  if (!lock.Taken()) {
    // The copy that runs brings its window forward and adds them; this one
    // ends without a word, as a second start of a Windows program does.
    if (!HandOver(options.Dir, given)) SayAlreadyOpen(nullptr, !options.DemoCode.empty());
    return 0;
  }
  if (prepare && !prepare(options)) return 1;
  std::function<void()> atExit = std::move(options.AtExit);
  qapp.setWindowIcon(AppIcon());
  auto controller = std::make_unique<Controller>(std::move(options));
  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>(*controller);
  } catch (const std::exception& e) {
    wui::ShowBox(nullptr, wui::BoxIcon::Error, kAppTitle,
                 QStringLiteral("Could not open the window: ") + QString::fromUtf8(e.what()));
    controller->StopAll();
    if (atExit) atExit();
    std::_Exit(0);
  }
  PlaceAndShow(*window, controller->Dir());
  controller->Start();
  LaterStarts later(controller->Dir(), *controller, *window);
  // What this start was given is added as a drop on the window would be.
  controller->addGiven(given);
  qapp.exec();
  KeepPlace(*window, controller->Dir());
  // The close guard has saved the queue; whatever still runs (a stalled
  // request, an encode) is cut off rather than waited for.
  controller->StopAll();
  if (atExit) atExit();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace torvan::app
