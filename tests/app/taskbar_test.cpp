// The taskbar button, as the controller gives it to the window: the clips'
// progress while they are worked on, paused while they wait for the service,
// an error for a clip that failed, and nothing once all are in Torvan.
#include <QtTest>

#include "app/app_rig.h"
#include "app/main_window.h"
#include "support/clips.h"
#include "wui/message_box.h"

using namespace torvan;
using platform::TaskbarMark;
using test::AppRig;
namespace fs = std::filesystem;

namespace {

void ScriptUploads(AppRig& rig) {
  rig.Script("mark_uploaded", {{.Body = R"({"ok": true})"}});
  rig.Script("source_meta", {{.Body = R"({"ok": true})"}});
}

TaskbarMark Mark(const AppRig& rig) { return rig.window->ShownTaskbar().Mark; }

}  // namespace

class TaskbarTest : public QObject {
  Q_OBJECT

 private slots:
  void progressWhileUploadingThenNothing() {
    AppRig rig;
    rig.StartTus();
    ScriptUploads(rig);
    fs::create_directories(rig.media / "card");
    test::MakeClip(rig.media / "card" / "A001.mp4", {});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(Mark(rig) == TaskbarMark::None);
    rig.app->addPaths({(rig.media / "card").string()});
    QTRY_VERIFY_WITH_TIMEOUT(Mark(rig) == TaskbarMark::Normal, 60000);
    QVERIFY(rig.window->ShownTaskbar().Figure < 1000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Snapshot().at(0).Stage, std::string("done"), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(Mark(rig) == TaskbarMark::None, 30000);
    QVERIFY(boxes.ShownBoxes().empty());
  }

  void pausedWhileTheServiceIsOutOfReach() {
    AppRig rig;
    QVERIFY(rig.OpenSignedIn());  // an earlier run knew the order
    rig.Shut();
    test::MakeClip(rig.media / "A001.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4");
    wui::BoxScript boxes;
    rig.OpenUnreachable();
    QTRY_VERIFY_WITH_TIMEOUT(Mark(rig) == TaskbarMark::Paused, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Snapshot().at(0).Stage, std::string("analysed"), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->ShownTaskbar(),
                              (app::Taskbar{TaskbarMark::Paused, app::ProgressFigure(rig.app->Q().Snapshot())}), 30000);
  }

  void anErrorForAFailedClip() {
    AppRig rig;
    test::MakeClip(rig.media / "A001.mp4", {});
    test::MakeClip(rig.media / "A002.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4", "done");
    rig.QueueClip(rig.media / "A002.mp4", "failed");
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->ShownTaskbar(), (app::Taskbar{TaskbarMark::Error, 500}), 30000);
  }
};

QTEST_MAIN(TaskbarTest)
#include "taskbar_test.moc"
