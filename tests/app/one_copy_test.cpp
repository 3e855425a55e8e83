// One running copy per data folder: a second start on the same folder finds
// it held and says plainly that the app is open; the demo's folder is held
// on its own; a copy that was killed leaves a lock file that the next start
// takes over.
#include <QtTest>

#include <memory>

#include "app/one_copy.h"
#include "support/temp_dir.h"
#include "wui/message_box.h"

using namespace torvan;
namespace fs = std::filesystem;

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
