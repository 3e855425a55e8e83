// The close guard: an idle app closes without a question and saves the
// queue; while clips upload the user is asked, and on Yes the work is paused,
// saved, and carried on by the next start from where it stopped.
#include <QtTest>

#include "app/app_rig.h"
#include "core/store/queue.h"
#include "support/clips.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;

namespace {

const QString kQuestion = QStringLiteral(
    "Your clips are still uploading. Close anyway? Everything carries on from where it stopped the next time "
    "you open Torvan Dedud Cut.");

std::string StageOnDisk(const AppRig& rig) {
  auto items = LoadQueue(rig.dir.Path())->Snapshot();
  return items.empty() ? "" : items[0].Stage;
}

}  // namespace

class CloseTest : public QObject {
  Q_OBJECT

 private slots:
  void idleClosesWithoutAsking() {
    AppRig rig;
    wui::BoxScript boxes;
    rig.Open();
    QVERIFY(!std::filesystem::exists(rig.dir.Path() / "queue.json"));
    QVERIFY(rig.CloseWindow());
    QVERIFY(boxes.ShownBoxes().empty());
    // The origin chosen at start reaches the file with the save at close.
    QCOMPARE(LoadQueue(rig.dir.Path())->Settings.Site, rig.svc.Origin());
  }

  void whileUploading() {
    AppRig rig;
    rig.StartTus();
    rig.Accept("mark_uploaded");
    test::MakeClip(rig.media / "A001.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4");
    rig.StoreSession();
    // The camera details wait: the clip stays uploaded but not done.
    rig.Script("source_meta", {{.Stall = true}});
    wui::BoxScript boxes;
    rig.Open();
    QVERIFY(rig.WaitStalled());
    QVERIFY(rig.app->Proc().Running());

    boxes.Answer(QMessageBox::No);
    QVERIFY(!rig.CloseWindow());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text, kQuestion);
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Question);
    QVERIFY(rig.window->isVisible());
    QVERIFY(rig.app->Proc().Running());

    boxes.Answer(QMessageBox::Yes);
    QVERIFY(rig.CloseWindow());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{2});
    QVERIFY(QTest::qWaitFor([&] { return !rig.app->Proc().Running(); }, 30000));
    rig.Shut();
    QCOMPARE(StageOnDisk(rig), std::string("uploaded"));
    QCOMPARE(rig.Calls("create_upload").size(), std::size_t{1});
    QCOMPARE(rig.Calls("mark_uploaded").size(), std::size_t{1});

    // The next start carries on with the camera details only.
    rig.Script("source_meta", {{.Body = R"({"ok": true})"}});
    rig.svc.Release();
    rig.Open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Snapshot().at(0).Stage, std::string("done"), 60000);
    QCOMPARE(rig.Calls("create_upload").size(), std::size_t{1});
    QCOMPARE(rig.Calls("mark_uploaded").size(), std::size_t{1});
    QCOMPARE(rig.Calls("source_meta").size(), std::size_t{2});
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{2});
    QVERIFY(QTest::qWaitFor([&] { return !rig.app->Proc().Running(); }, 30000));
    QVERIFY(rig.CloseWindow());  // idle again: no question
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{2});
    QCOMPARE(StageOnDisk(rig), std::string("done"));
  }
};

QTEST_MAIN(CloseTest)
#include "close_test.moc"
