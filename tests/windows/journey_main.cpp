// The program's journey under Wine through its real window, against the demo
// service running on the build machine (tests/windows_host), reached through
// the client's CA-file and connect-to settings, so that the shipped program
// keeps no test seam: the window opens, the order code is typed and sent,
// the window moves on to adding footage, a folder of clips is added, read
// and uploaded, the rough cut is asked for with a brief, the names are
// confirmed, and the finished rough cut is saved into a folder, its
// timelines beside it. The window is pictured at each step. Exits 0 when
// every step was reached.
//
// The journey runs as two starts of the program on one data folder:
//   close   signs in, adds the clips and, while one of them is still being
//           uploaded, closes the window as a person does (answering "Yes" to
//           the question about the uploads); the program then ends as the
//           app does.
//   resume  starts again: the clips not yet in Torvan carry on with the
//           upload the service already holds, no clip that was in Torvan is
//           sent again, and the journey goes on to the saved rough cut.
// What the service received is read from its folder (the settings name it):
// one file an upload, named by the upload's id.
// Usage: windows_journey close|resume <settings.json> <data folder> <clips folder> <pictures folder>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "app/controller.h"
#include "app/dialog_driver.h"
#include "app/main_window.h"
#include "app/one_copy.h"
#include "app/result_paths.h"
#include "app/shell.h"
#include "core/pipeline/processor.h"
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

// The uploads the service holds: id and bytes received.
std::map<std::string, std::uintmax_t> Uploads(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".upload") continue;
    out[entry.path().stem().string()] = entry.file_size(ec);
  }
  return out;
}

// The upload id at the end of an upload address.
std::string UploadID(const std::string& location) {
  const auto cut = location.find_last_of('/');
  return cut == std::string::npos ? location : location.substr(cut + 1);
}

std::string Sizes(const std::map<std::string, std::uintmax_t>& uploads) {
  std::string out;
  for (const auto& [id, size] : uploads) out += " " + id + "=" + std::to_string(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string phase = argc == 6 ? argv[1] : "";
  if (phase != "close" && phase != "resume") {
    std::fputs("usage: windows_journey close|resume <settings.json> <data folder> <clips folder> <pictures folder>\n",
               stderr);
    return 2;
  }
  --argc;  // the rest as before the phase was named
  ++argv;
  const bool closing = phase == "close";
  QApplication qapp(argc, argv);
  const QString pictures = QString::fromLocal8Bit(argv[4]);
  std::ifstream in(argv[1]);
  const nlohmann::json settings = nlohmann::json::parse(in);
  const fs::path uploads = fs::path("Z:" + settings.at("folder").get<std::string>()) / "uploads";

  // As the app does: one copy at a time on a data folder. The first start has
  // ended when the second one takes it.
  app::DataFolderLock lock(argv[2]);
  if (!lock.Taken()) {
    std::printf("NOT reached: the data folder is still held by an earlier start\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }

  app::ControllerOptions options;
  options.Dir = argv[2];
  // The demo's authority file is a path of the build machine.
  options.HTTP.CAFile = "Z:" + settings.at("ca_file").get<std::string>();
  options.HTTP.ConnectTo = settings.at("connect_to").get<std::vector<std::string>>();
  options.DemoCode = "TRYAD-EDUDC-UTFRE-E2345";
  app::Controller controller(options);
  app::MainWindow window(controller);

  // What the first start left behind, read before this one works on it: one
  // clip in Torvan, one whose upload the service holds in part.
  std::vector<Item> before;
  std::map<std::string, std::uintmax_t> held;
  if (!closing) {
    before = controller.Q().Snapshot();
    held = Uploads(uploads);
    for (const auto& it : before) {
      std::printf("left by the first start: %s %s %s (proxy %lld bytes)\n", it.ID.c_str(), it.Stage.c_str(),
                  it.Location.c_str(), static_cast<long long>(it.ProxySize));
    }
    std::printf("uploads held by the service:%s\n", Sizes(held).c_str());
  }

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

  bool uploaded = false;
  if (closing) {
    if (reached("the code page",
                step && code && WaitFor([&] { return code->isVisible(); }, std::chrono::seconds(60)))) {
      picture("1-code");
      code->setText(QStringLiteral("tryad-edudc-utfre-e2345"));
      controller.activate();
      if (reached("signed in, adding footage",
                  WaitFor([&] { return step->text().startsWith(QStringLiteral("Step 1 of 4")); },
                          std::chrono::seconds(120)))) {
        picture("2-signed-in");
        controller.addPaths({argv[3]});
        reached("clips listed", WaitFor([&] { return controller.hasPendingUploads() || !controller.Adding(); },
                                        std::chrono::seconds(120)));
        // One clip in Torvan, and the service holding part of the other's
        // upload (the data folder's upload cap keeps it slow).
        auto midway = [&] {
          const auto items = controller.Q().Snapshot();
          const auto received = Uploads(uploads);
          bool done = false, sending = false;
          for (const auto& it : items) {
            if (it.Stage == stage::kDone) done = true;
            if (it.Stage != stage::kReserved || it.Location.empty()) continue;
            const auto upload = received.find(UploadID(it.Location));
            // A tenth in at least, so that the window shows the upload under
            // way.
            const auto size = static_cast<std::uintmax_t>(it.ProxySize);
            sending = sending || (upload != received.end() && upload->second * 10 >= size && upload->second < size);
          }
          return items.size() == 2 && done && sending;
        };
        if (reached("one clip in Torvan, the other being uploaded", WaitFor(midway, std::chrono::seconds(300)))) {
          picture("3a-before-close");
          std::printf("uploads held by the service:%s\n", Sizes(Uploads(uploads)).c_str());
          // The window's close, as its title bar's button gives it; the
          // program then ends as the app does once its last window is gone.
          wui::BoxScript boxes;
          boxes.Answer(QMessageBox::Yes);
          QTimer::singleShot(0, &window, [&] {
            if (!window.close()) qapp.exit(3);
          });
          // Bounds the wait for the event loop to end, so that a window that
          // stays open fails here with a reason rather than at the time limit.
          QTimer::singleShot(std::chrono::seconds(120), &qapp, [&] { qapp.exit(4); });
          const int ended = qapp.exec();
          std::printf("event loop ended with %d\n", ended);
          const auto& shown = boxes.ShownBoxes();
          for (const auto& box : shown) std::printf("box: %s\n", box.Text.toUtf8().constData());
          reached("asked whether to close while uploading",
                  shown.size() == 1 &&
                      shown[0].Text.startsWith(QStringLiteral("Your clips are still uploading. Close anyway?")));
          reached("the window closed and the program ended", ended == 0 && !window.isVisible());
        }
      }
    }
    controller.StopAll();
    std::fflush(nullptr);
    std::_Exit(failures == 0 ? 0 : 1);
  } else {
    const Item* done = nullptr;
    const Item* part = nullptr;
    for (const auto& it : before) {
      if (it.Stage == stage::kDone) done = &it;
      if (it.Stage == stage::kReserved && !it.Location.empty()) part = &it;
    }
    const std::string partUpload = part ? UploadID(part->Location) : std::string();
    std::string doneUpload;
    for (const auto& [id, size] : held) {
      if (id != partUpload) doneUpload = id;
    }
    const bool left = reached("the first start left one clip in Torvan and one upload in part",
                              before.size() == 2 && done && part && held.size() == 2 && held.count(partUpload) &&
                                  held[partUpload] > 0 &&
                                  held[partUpload] < static_cast<std::uintmax_t>(part->ProxySize) &&
                                  held[doneUpload] == static_cast<std::uintmax_t>(done->ProxySize));
    if (left && reached("signed in again, adding footage",
                        WaitFor([&] { return step->text().startsWith(QStringLiteral("Step 1 of 4")); },
                                std::chrono::seconds(120)))) {
      // The clip under way again: its upload taken up where it stopped.
      reached("the upload taken up again", WaitFor([&] {
                const auto items = controller.Q().Snapshot();
                return std::any_of(items.begin(), items.end(), [&](const Item& it) {
                  return it.ID == part->ID && (it.Stage == stage::kDone || it.Status != status::kPaused);
                });
              }, std::chrono::seconds(120)));
      picture("3b-after-restart");
      // Until both are in, the clip that was in Torvan stays as it was.
      bool disturbed = false;
      auto allDone = [&] {
        const auto items = controller.Q().Snapshot();
        for (const auto& it : items) {
          if (it.ID == done->ID && (it.Stage != stage::kDone || it.FinishedAt != done->FinishedAt)) disturbed = true;
        }
        return items.size() == 2 &&
               std::all_of(items.begin(), items.end(), [](const Item& it) { return it.Stage == stage::kDone; });
      };
      uploaded = reached("the rest uploaded after the restart", WaitFor(allDone, std::chrono::seconds(300)));
      reached("the clip in Torvan before the close left as it was", !disturbed);
      const auto after = Uploads(uploads);
      std::printf("uploads held by the service:%s\n", Sizes(after).c_str());
      // A clip sent again, or an upload begun afresh, would be a new upload.
      reached("no upload begun again", after.size() == 2 && after.count(partUpload) && after.count(doneUpload));
      reached("the upload in part finished where it was",
              after.count(partUpload) && after.at(partUpload) == static_cast<std::uintmax_t>(part->ProxySize));
      reached("nothing more sent for the clip in Torvan",
              after.count(doneUpload) && after.at(doneUpload) == held[doneUpload]);
    }
    picture("3-clips-added");
  }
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
  controller.StopAll();
  std::fflush(nullptr);
  std::_Exit(failures == 0 ? 0 : 1);
}
