// The program's journey under Wine through its real window, against the demo
// service running on the build machine (tests/windows_host), reached through
// the client's CA-file and connect-to settings, so that the shipped program
// keeps no test seam: the window opens, the order code is typed and sent,
// the window moves on to adding footage, a folder of clips is added, read
// and uploaded, the rough cut is asked for with a brief, the names are
// confirmed, and the finished rough cut is saved into a folder, its
// timelines beside it. The window is pictured at each step. Exits 0 when
// every step was reached.
// Usage: windows_journey <settings.json> <data folder> <clips folder> <pictures folder>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/controller.h"
#include "app/dialog_driver.h"
#include "app/main_window.h"
#include "app/result_paths.h"
#include "app/shell.h"
#include "core/store/queue.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

using namespace torvan;
namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (done()) return true;
    ::Sleep(50);
  }
  return done();
}

// Clicks the button `name` of `dialog`; false when it has none.
bool Click(QWidget* dialog, const char* name) {
  auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  if (!button) return false;
  button->click();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: windows_journey <settings.json> <data folder> <clips folder> <pictures folder>\n", stderr);
    return 2;
  }
  QApplication qapp(argc, argv);
  const QString pictures = QString::fromLocal8Bit(argv[4]);
  std::ifstream in(argv[1]);
  const nlohmann::json settings = nlohmann::json::parse(in);

  app::ControllerOptions options;
  options.Dir = argv[2];
  // The demo's authority file is a path of the build machine.
  options.HTTP.CAFile = "Z:" + settings.at("ca_file").get<std::string>();
  options.HTTP.ConnectTo = settings.at("connect_to").get<std::vector<std::string>>();
  options.DemoCode = "TRYAD-EDUDC-UTFRE-E2345";
  app::Controller controller(options);
  app::MainWindow window(controller);
  window.resize(1100, 760);
  window.show();
  controller.Start();

  auto* step = window.findChild<QLabel*>(QStringLiteral("step"));
  auto* code = window.findChild<QLineEdit*>(QStringLiteral("codeEdit"));
  int failures = 0;
  auto picture = [&](const char* name) {
    const QString file = pictures + QStringLiteral("/journey-") + QString::fromUtf8(name) + QStringLiteral(".png");
    if (!window.grab().save(file)) ++failures;
    std::printf("picture %s: %s\n", name, step ? step->text().toUtf8().constData() : "");
    std::fflush(stdout);
  };
  auto reached = [&](const char* what, bool ok) {
    std::printf("%s: %s\n", ok ? "reached" : "NOT reached", what);
    std::fflush(stdout);
    if (!ok) ++failures;
    return ok;
  };

  if (reached("the code page", step && code && WaitFor([&] { return code->isVisible(); }, std::chrono::seconds(60)))) {
    picture("1-code");
    code->setText(QStringLiteral("tryad-edudc-utfre-e2345"));
    controller.activate();
    if (reached("signed in, adding footage", WaitFor([&] { return step->text().startsWith(QStringLiteral("Step 1 of 4")); },
                                                     std::chrono::seconds(120)))) {
      picture("2-signed-in");
      controller.addPaths({argv[3]});
      reached("clips listed", WaitFor([&] { return controller.hasPendingUploads() || !controller.Adding(); },
                                      std::chrono::seconds(120)));
      auto allDone = [&] {
        const auto items = controller.Q().Snapshot();
        return items.size() == 2 &&
               std::all_of(items.begin(), items.end(), [](const Item& it) { return it.Stage == "done"; });
      };
      const bool uploaded = reached("clips read and uploaded", WaitFor(allDone, std::chrono::seconds(300)));
      picture("3-clips-added");
      if (uploaded) {
        // The brief, the review and the names are answered in their real
        // dialogs; the message boxes and the folder chooser, which would be
        // the system's own, are answered by script, and the saved folder is
        // not opened in Explorer.
        test::DialogDriver dialogs;
        wui::BoxScript boxes;
        wui::ChooserScript choosers;
        app::ShellRecorder shell;
        int answered = 0;
        dialogs.Then([&](QWidget* d) {
          auto* story = d->findChild<QPlainTextEdit*>(QStringLiteral("story"));
          auto* minutes = d->findChild<QComboBox*>(QStringLiteral("running_minutes"));
          std::printf("dialog: %s\n", test::DialogDriver::Kind(d).c_str());
          std::fflush(stdout);
          if (!story || !minutes) {
            d->close();
            return;
          }
          story->setPlainText(QStringLiteral("Two friends try the hammer throw for the first time, and one of "
                                             "them is rather good at it."));
          minutes->setCurrentIndex(minutes->findData(QStringLiteral("1")));
          if (Click(d, "next")) ++answered;
          if (d->isVisible()) {
            std::printf("the brief was not taken: %d minutes\n", minutes->currentIndex());
            d->close();
          }
        });
        dialogs.Then([&](QWidget* d) {
          std::printf("dialog: %s\n", test::DialogDriver::Kind(d).c_str());
          std::fflush(stdout);
          if (Click(d, "confirm")) ++answered;
        });
        dialogs.Then([&](QWidget* d) {
          picture("5-names");
          auto* title = d->findChild<QLineEdit*>(QStringLiteral("title"));
          if (!title) return;
          title->setText(QStringLiteral("First throws"));
          if (Click(d, "confirm")) ++answered;
        });
        boxes.Answer(QMessageBox::Yes);  // save it now
        const fs::path chosen = fs::path(argv[2]).parent_path() / "Rough cuts";
        std::error_code ec;
        fs::create_directories(chosen, ec);
        choosers.Answer({QString::fromStdString(chosen.string())});
        auto* make = window.findChild<QPushButton*>(QStringLiteral("makeBtn"));
        if (reached("the rough cut asked for", make && make->isEnabled())) {
          make->click();
          if (reached("the rough cut being made",
                      WaitFor([&] { return step->text().contains(QStringLiteral("making")); },
                              std::chrono::seconds(120)))) {
            picture("4-making");
          }
          reached("brief, review and names answered", WaitFor([&] { return answered == 3; }, std::chrono::seconds(300)));
          const bool saved = reached("saved", WaitFor([&] { return boxes.ShownBoxes().size() >= 2; },
                                                      std::chrono::seconds(300)));
          if (saved) {
            reached("the rough cut shown as ready",
                    WaitFor([&] { return step->text().startsWith(QStringLiteral("Step 4 of 4")); },
                            std::chrono::seconds(60)));
            picture("6-saved");
            const auto order = controller.getOrder();
            const fs::path dest = app::ResultDestination(chosen, order ? order->Reference : std::string());
            for (const char* timeline : {"First throws - Final Cut Pro.fcpxml", "First throws - DaVinci Resolve.fcpxml",
                                         "First throws - Premiere Pro.xml"}) {
              const fs::path file = dest / "Timelines" / timeline;
              reached((std::string("timeline ") + timeline).c_str(), fs::file_size(file, ec) > 0 && !ec);
            }
            const bool offered = std::any_of(shell.Folders.begin(), shell.Folders.end(), [&](const std::string& f) {
              return fs::equivalent(fs::path(f), dest, ec);
            });
            for (const auto& f : shell.Folders) std::printf("opened: %s (saved in %s)\n", f.c_str(), dest.string().c_str());
            reached("the saved folder opened", offered);
          }
        }
      }
    }
  }
  controller.StopAll();
  std::fflush(nullptr);
  std::_Exit(failures == 0 ? 0 : 1);
}
