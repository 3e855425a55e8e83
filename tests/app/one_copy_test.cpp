// One running copy per data folder: a second start on the same folder finds
// it held, hands its files and folders to the running copy, which brings its
// window forward and adds them as a drop would; the demo's folder is held on
// its own; a copy that was killed leaves a lock file that the next start
// takes over.
#include <QtTest>

#include <fstream>
#include <memory>

#include "app/app_rig.h"
#include "app/main_window.h"
#include "app/one_copy.h"
#include "support/temp_dir.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;
namespace fs = std::filesystem;

namespace {

// A file that passes for a clip in a folder walk.
void FakeClip(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << path.string() << std::string(64 * 1024, 'c');
}

std::vector<std::string> Names(AppRig& rig) {
  std::vector<std::string> out;
  for (const Item& it : rig.app->Q().Snapshot()) out.push_back(fs::path(it.Path).filename().string());
  return out;
}

}  // namespace

class OneCopyTest : public QObject {
  Q_OBJECT

 private slots:
  void secondCopyOnOneFolder() {
    test::TempDir home;
    const fs::path data = home / "Torvan" / "Dedud Cut";  // made by the first copy
    const fs::path demo = home / "Torvan" / "Dedud Cut Demo";
    auto first = std::make_unique<app::DataFolderLock>(data);
    QVERIFY(first->Taken());
    QVERIFY(fs::exists(data / app::kLockFileName));
    {
      app::DataFolderLock second(data);
      QVERIFY(!second.Taken());
      app::DataFolderLock demoRun(demo);  // the demo beside the app
      QVERIFY(demoRun.Taken());
      app::DataFolderLock secondDemo(demo);
      QVERIFY(!secondDemo.Taken());
    }
    first.reset();  // the first copy has closed (or was killed: the system let go)
    app::DataFolderLock again(data);
    QVERIFY(again.Taken());
  }

  void saysTheAppIsOpen() {
    wui::BoxScript boxes;
    app::SayAlreadyOpen(nullptr, false);
    app::SayAlreadyOpen(nullptr, true);
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{2});
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Torvan Dedud Cut"));
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Torvan Dedud Cut is already open.\n\nSwitch to its window (it may be on the taskbar); "
                            "only one copy can work on your clips at a time."));
    QVERIFY(boxes.ShownBoxes()[1].Text.startsWith(QStringLiteral("The Torvan Dedud Cut demo is already open.")));
  }

  void aLaterStartBringsTheWindowForwardAndAddsWhatItWasGiven() {
    AppRig rig;
    FakeClip(rig.media / "card" / "A001.mp4");
    FakeClip(rig.media / "card" / "A002.mp4");
    FakeClip(rig.media / "loose" / "L001.mov");
    wui::BoxScript boxes;
    rig.StoreSession();
    rig.Open();
    QVERIFY(QTest::qWaitFor([&] { return rig.app->getOrder() != nullptr; }, 30000));
    app::LaterStarts later(rig.dir.Path(), *rig.app, *rig.window);
    QVERIFY(later.Listening());

    // Nothing given: only the window comes forward.
    rig.window->showMinimized();
    QTRY_VERIFY(rig.window->isMinimized());
    QVERIFY(app::HandOver(rig.dir.Path(), {}));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window->isMinimized(), 30000);
    QVERIFY(rig.window->isVisible());
    QVERIFY(rig.app->Q().Snapshot().empty());

    // A folder and a file, as the shell passes them.
    rig.window->showMinimized();
    QTRY_VERIFY(rig.window->isMinimized());
    QVERIFY(app::HandOver(rig.dir.Path(), {(rig.media / "card").string(), (rig.media / "loose" / "L001.mov").string()}));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window->isMinimized(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Names(rig).size(), std::size_t{3}, 60000);
    QVERIFY(rig.WaitAdded());
    QCOMPARE(Names(rig), (std::vector<std::string>{"A001.mp4", "A002.mp4", "L001.mov"}));
    QVERIFY(boxes.ShownBoxes().empty());
  }

  // Given at the start of a signed-in copy, before its order is known: the
  // add waits for the order instead of being refused.
  void whatAStartIsGivenWaitsForTheOrder() {
    AppRig rig;
    FakeClip(rig.media / "card" / "A001.mp4");
    wui::BoxScript boxes;
    rig.StoreSession();
    rig.Open();
    QVERIFY(rig.app->getOrder() == nullptr);
    rig.app->addGiven({(rig.media / "card").string()});
    QTRY_COMPARE_WITH_TIMEOUT(Names(rig), (std::vector<std::string>{"A001.mp4"}), 60000);
    QVERIFY(rig.WaitAdded());
    QVERIFY(boxes.ShownBoxes().empty());
  }

  void aLaterStartMeetsTheChecksOfADrop() {
    AppRig rig;
    FakeClip(rig.media / "card" / "A001.mp4");
    wui::BoxScript boxes;
    rig.Open();  // not signed in
    app::LaterStarts later(rig.dir.Path(), *rig.app, *rig.window);
    QVERIFY(app::HandOver(rig.dir.Path(), {(rig.media / "card").string()}));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{1}, 30000);
    QCOMPARE(boxes.ShownBoxes()[0].Text, QStringLiteral("Enter your code first."));
    QVERIFY(rig.app->Q().Snapshot().empty());
  }

  void pathArgumentsAndMessages() {
    const QString here = QDir::currentPath();
    const auto paths = app::PathArguments({QStringLiteral("--demo"), QStringLiteral("card/A001.mp4"), QString(),
                                           here + QStringLiteral("/Kärtchen")});
    QCOMPARE(paths.size(), std::size_t{2});
    QCOMPARE(QString::fromStdString(paths[0]), QDir::toNativeSeparators(here + QStringLiteral("/card/A001.mp4")));
    QCOMPARE(QString::fromStdString(paths[1]), QDir::toNativeSeparators(here + QStringLiteral("/Kärtchen")));
    QCOMPARE(app::PathsOfStartMessage(app::StartMessage(paths)), std::optional(paths));
    QCOMPARE(app::PathsOfStartMessage(app::StartMessage({})), std::optional(std::vector<std::string>{}));
    for (const char* bad : {"", "[]", "{\"paths\": 3}", "{\"paths\": [1]}", "not json"}) {
      QVERIFY2(!app::PathsOfStartMessage(bad), bad);
    }
  }

  // A folder the lock can't be made in does not keep the app from starting.
  void aFolderThatCannotBeLockedDoesNotStopTheApp() {
    test::TempDir home;
    test::WriteFile(home / "not-a-folder", "x");
    app::DataFolderLock lock(home / "not-a-folder" / "Dedud Cut");
    QVERIFY(lock.Taken());
  }
};

QTEST_MAIN(OneCopyTest)
#include "one_copy_test.moc"
