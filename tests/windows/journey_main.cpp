// The program's journey under Wine through its real window, against the demo
// service running on the build machine (tests/windows_host), reached through
// the client's CA-file and connect-to settings, so that the shipped program
// keeps no test seam: the window opens, the order code is typed and sent,
// the window moves on to adding footage, and a folder of clips is added. The
// window is pictured at each step. Exits 0 when every step was reached.
// Usage: windows_journey <settings.json> <data folder> <clips folder> <pictures folder>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/controller.h"
#include "app/main_window.h"

using namespace torvan;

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
      WaitFor([] { return false; }, std::chrono::seconds(20));
      picture("3-clips-added");
    }
  }
  controller.StopAll();
  std::fflush(nullptr);
  std::_Exit(failures == 0 ? 0 : 1);
}
