// Adding footage through the real window and controller: drops, the two
// choosers, the clip limit, refusals, the status line, the processor starting
// afterwards, and a window that stays usable while a large folder is read.
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

#include <fstream>

#include "app/app_rig.h"
#include "core/store/queue.h"
#include "support/clips.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;
namespace fs = std::filesystem;

namespace {

const QString kAdding = QString::fromUtf8("Step 1 of 4 \xE2\x80\x94 Add your footage");

// The count is of the clips from one add, not of the whole queue: after one clip and then two
// more, the status is AddedText(2) with three clips queued.
QString AddedText(int n) {
  return QString::fromUtf8(
             "%1 clip(s) added. They start uploading straight away \xE2\x80\x94 describe your film whenever you're "
             "ready.")
      .arg(n);
}

// A file that passes for a clip in a folder walk (its content is never played).
void FakeClip(const fs::path& path, std::size_t bytes = 80 * 1024) {
  // An ofstream doesn't create missing folders, so the parent has to exist before the file is
  // opened.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string data(bytes, '\0');
  // Each byte depends on its index and on the length of the path: with a path of 40 characters the
  // first three are 40, 171 and 46 (302 & 0xff).
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 131 + path.string().size()) & 0xff);
  // Paths of equal length, such as L100.mp4 and L101.mp4 in one folder, get the same data, so the
  // path written in front is what makes their contents differ. The file is therefore longer than
  // `bytes` by the length of the path.
  out << path.string() << data;
}

// Signed in with the order on screen.
void Drop(AppRig& rig, const std::vector<fs::path>& paths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const fs::path& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  mime.setUrls(urls);
  // A drop goes to the widget that accepted the drag's entry.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers before it returns, so the accepted flag can be read at once, and `mime`,
  // which the events only point to, is still alive on this stack.
  QCoreApplication::sendEvent(rig.window.get(), &enter);
  // A failed QVERIFY returns from Drop only. The test is marked as failed, but its slot carries on
  // after the call.
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(rig.window.get(), &drop);
  QVERIFY(drop.isAccepted());
}

// File names in queue order, so comparing the list checks the order of adding as well as which
// clips were added.
std::vector<std::string> Names(AppRig& rig) {
  std::vector<std::string> out;
  for (const Item& it : rig.app->Q().Snapshot()) out.push_back(fs::path(it.Path).filename().string());
  return out;
}

}  // namespace

class FootageTest : public QObject {
  Q_OBJECT

 private slots:
  // Two dropped folders, the first without video: the status names it, then
  // the second one's clips are added and counted, and the processor starts.
  void droppedFolders() {
    AppRig rig;
    test::WriteFile(rig.media / "notes" / "readme.txt", "no video here");
    fs::create_directories(rig.media / "cardB");
    // MakeClip rather than FakeClip, because this test goes on to watch the processor work on the
    // clips.
    test::MakeClip(rig.media / "cardB" / "B001.mp4", {});
    test::MakeClip(rig.media / "cardB" / "B002.mp4", {});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());

    Drop(rig, {rig.media / "notes"});
    QVERIFY(rig.WaitAdded());
    QCOMPARE(rig.Text("status"), QStringLiteral("No video files found in notes"));
    QVERIFY(!rig.app->Proc().Running());

    // The folder without video comes first, so its message has to give way to the second folder's
    // count, and it must not stop the second from being read.
    Drop(rig, {rig.media / "notes", rig.media / "cardB"});
    QVERIFY(rig.WaitAdded());
    QCOMPARE(rig.Text("status"), AddedText(2));
    QCOMPARE(Names(rig), (std::vector<std::string>{"B001.mp4", "B002.mp4"}));
    const auto& model = rig.window->Model();
    QCOMPARE(model.RowCount(), 2);
    QCOMPARE(model.Value(0, 0), std::string("B001.mp4"));
    QCOMPARE(model.Value(1, 1), std::string("cardB"));
    // Two rows end at index 1, so this asks for a row past the end, which must give an empty
    // string.
    QCOMPARE(model.Value(2, 0), std::string());
    QVERIFY(boxes.ShownBoxes().empty());
    // The processor took the clips on: they leave "queued" by themselves.
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->Q().Snapshot().at(0).Stage != stage::kQueued, 60000);
    // The meter fills in some time after the add, so the test waits for any text before it checks
    // how the text begins.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.Text("meter").isEmpty(), 60000);
    QVERIFY(rig.Text("meter").startsWith(QString::fromUtf8("  2 clip(s) \xC2\xB7 ")));
  }

  // QtTest runs clipLimit once for each row here, and QFETCH there finds the columns by these
  // names and types. The rows sit around the limit: 8 + 3 = 11 is over 10 and adds nothing, 7 + 3
  // = 10 just fits, and a limit of 0 lets 8 + 3 = 11 through.
  void clipLimit_data() {
    QTest::addColumn<int>("maxClips");
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("wantAdded");
    QTest::newRow("10 allowed, 8 queued, 3 more") << 10 << 8 << 0;
    QTest::newRow("10 allowed, 7 queued, 3 more") << 10 << 7 << 3;
    QTest::newRow("no limit") << 0 << 8 << 3;
  }
  void clipLimit() {
    QFETCH(int, maxClips);
    QFETCH(int, queued);
    QFETCH(int, wantAdded);
    AppRig rig;
    // The old clips are queued before the window opens, so the app starts with them already
    // counted.
    for (int i = 0; i < queued; ++i) {
      const fs::path clip = rig.media / "old" / ("O" + std::to_string(i) + ".mp4");
      FakeClip(clip);
      rig.QueueClip(clip, i % 2 ? "done" : "failed");  // every stage counts
    }
    for (int i = 0; i < 3; ++i) FakeClip(rig.media / "new" / ("N" + std::to_string(i) + ".mp4"));
    rig.SetOrder({.MaxClips = maxClips});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    rig.app->addPaths({(rig.media / "new").string()});
    QVERIFY(rig.WaitAdded());
    QCOMPARE(static_cast<int>(rig.app->Q().Snapshot().size()), queued + wantAdded);
    if (wantAdded == 0) {
      // The text can name 10 outright, as the one row that adds nothing has that limit.
      QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
      QCOMPARE(boxes.ShownBoxes()[0].Text, QStringLiteral("A rough cut can use up to 10 clips."));
      QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Information);
      QCOMPARE(rig.Text("status"), QString());
    } else {
      QVERIFY(boxes.ShownBoxes().empty());
      QCOMPARE(rig.Text("status"), AddedText(wantAdded));
    }
  }

  // Paths before the one that passes the limit stay added; later ones are skipped.
  void limitStopsThePaths() {
    AppRig rig;
    for (const char* folder : {"a", "b", "c"}) {
      for (int i = 0; i < 4; ++i) FakeClip(rig.media / folder / (std::string(folder) + std::to_string(i) + ".mp4"));
    }
    rig.SetOrder({.MaxClips = 6});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    // Each path is taken whole or not at all. Folder a brings the queue to 4 of 6; b would make it
    // 8, so none of its clips fill the two free places, and c is not tried. The single box checked
    // below shows that only b raised the message.
    rig.app->addPaths({(rig.media / "a").string(), (rig.media / "b").string(), (rig.media / "c").string()});
    QVERIFY(rig.WaitAdded());
    QCOMPARE(Names(rig), (std::vector<std::string>{"a0.mp4", "a1.mp4", "a2.mp4", "a3.mp4"}));
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text, QStringLiteral("A rough cut can use up to 6 clips."));
    QCOMPARE(rig.Text("status"), AddedText(4));
  }

  // An empty `box` means that adding is allowed. A failed order takes footage again even though a
  // request for it is stored.
  void refused_data() {
    QTest::addColumn<QString>("orderStatus");
    QTest::addColumn<bool>("request");
    QTest::addColumn<QString>("box");
    QTest::newRow("rough cut started") << "active" << true
                                       << QString::fromUtf8("Footage can\xE2\x80\x99t be added once your rough cut has started.");
    QTest::newRow("complete") << "complete" << false
                              << QString::fromUtf8("Footage can\xE2\x80\x99t be added once your rough cut has started.");
    QTest::newRow("failed with a request") << "failed" << true << QString();
  }
  void refused() {
    QFETCH(QString, orderStatus);
    QFETCH(bool, request);
    QFETCH(QString, box);
    AppRig rig;
    FakeClip(rig.media / "new" / "N0.mp4");
    // The request goes into the queue on disk before the app opens and reads it.
    if (request) {
      auto q = LoadQueue(rig.dir.Path());
      Automation a;
      a.ID = "req-1";
      a.ProductionID = 42;
      a.Status = "waiting_uploads";
      a.Detail = "Waiting for your clips to finish uploading";
      (void)q->AddAutomation(a);
    }
    rig.SetOrder({.Status = orderStatus.toStdString()});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QCOMPARE(rig.Button("addDirBtn")->isEnabled(), box.isEmpty());
    QCOMPARE(rig.Button("addFiles")->isEnabled(), box.isEmpty());
    QCOMPARE(rig.Button("makeBtn")->isVisible(), box.isEmpty());
    // A drop bypasses the disabled buttons, so it needs a refusal of its own. Drop still expects
    // the event to be accepted; the refusal shows as a box afterwards.
    Drop(rig, {rig.media / "new"});
    QVERIFY(rig.WaitAdded());
    if (box.isEmpty()) {
      QVERIFY(boxes.ShownBoxes().empty());
      QCOMPARE(rig.app->Q().Snapshot().size(), std::size_t{1});
    } else {
      QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
      QCOMPARE(boxes.ShownBoxes()[0].Text, box);
      QVERIFY(rig.app->Q().Snapshot().empty());
    }
  }

  // Open without a stored session leaves no order. The refusal comes within the drop itself, so
  // the box is checked without waiting for an add.
  void refusedWithoutOrder() {
    AppRig rig;
    FakeClip(rig.media / "new" / "N0.mp4");
    wui::BoxScript boxes;
    rig.Open();
    Drop(rig, {rig.media / "new"});
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text, QStringLiteral("Enter your code first."));
    QVERIFY(!rig.app->Adding());
    QVERIFY(rig.app->Q().Snapshot().empty());
  }

  void choosers() {
    AppRig rig;
    for (const char* name : {"C1.mov", "C2.mp4", "C3.mxf"}) FakeClip(rig.media / "files" / name);
    FakeClip(rig.media / "card" / "DCIM" / "K1.mp4");
    wui::BoxScript boxes;
    wui::ChooserScript choosers;
    QVERIFY(rig.OpenSignedIn());

    choosers.Answer({});  // cancelled: nothing
    QTest::mouseClick(rig.Button("addDirBtn"), Qt::LeftButton);
    QVERIFY(!rig.app->Adding());

    // The clip lies one level down, in DCIM, so reading the card has to go into subfolders.
    choosers.Answer({QString::fromStdString((rig.media / "card").string())});
    QTest::mouseClick(rig.Button("addDirBtn"), Qt::LeftButton);
    QVERIFY(rig.WaitAdded());

    // C3 is chosen before C1 and must stay first in the queue; C2, in the same folder but not
    // chosen, must stay out.
    choosers.Answer({QString::fromStdString((rig.media / "files" / "C3.mxf").string()),
                     QString::fromStdString((rig.media / "files" / "C1.mov").string())});
    QTest::mouseClick(rig.Button("addFiles"), Qt::LeftButton);
    QVERIFY(rig.WaitAdded());

    QCOMPARE(Names(rig), (std::vector<std::string>{"K1.mp4", "C3.mxf", "C1.mov"}));
    const auto& asked = choosers.AskedChoosers();
    // The cancelled chooser is counted too, as entry 0, so the folder chooser is entry 1 and the
    // file chooser entry 2.
    QCOMPARE(asked.size(), std::size_t{3});
    QCOMPARE(asked[1].Title, QStringLiteral("Choose a camera card or footage folder"));
    QVERIFY(asked[1].Filters.isEmpty());
    QCOMPARE(asked[2].Title, QStringLiteral("Choose video files"));
    QCOMPARE(asked[2].Filters, (QStringList{"Video (*.mov *.mp4 *.mxf *.mts *.m2ts *.avi *.mkv *.m4v)",
                                            "All files (*.*)"}));
    QCOMPARE(rig.Text("status"), AddedText(2));
    QVERIFY(boxes.ShownBoxes().empty());
  }

  // The folder is read on a task: the call returns before any clip is read,
  // the window keeps handling events, and a second add waits its turn.
  void largeFolderLeavesTheWindowFree() {
    AppRig rig;
    // Numbering from 100 keeps three digits, L100 to L159, so order by name is also order by
    // number and L100 comes first.
    for (int i = 0; i < 60; ++i) FakeClip(rig.media / "big" / ("L" + std::to_string(100 + i) + ".mp4"), 512 * 1024);
    FakeClip(rig.media / "small" / "S1.mp4");
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());

    // The outcome of an add is applied by the window's event loop, so an add
    // still running when the call returns is being read elsewhere.
    rig.app->addPaths({(rig.media / "big").string()});
    QVERIFY(rig.app->Adding());
    rig.app->addPaths({(rig.media / "small").string()});  // waits for the first
    QVERIFY(rig.app->Adding());
    QVERIFY(rig.WaitAdded());
    auto names = Names(rig);
    QCOMPARE(names.size(), std::size_t{61});
    QCOMPARE(names.front(), std::string("L100.mp4"));
    // The small folder's clip comes after all 60 of the big one, so the second add did wait. The
    // status then counts that last add alone.
    QCOMPARE(names.back(), std::string("S1.mp4"));
    QCOMPARE(rig.Text("status"), AddedText(1));
    QCOMPARE(rig.window->Model().RowCount(), 61);
    QVERIFY(boxes.ShownBoxes().empty());
  }
};

// Supplies main() and runs the private slots. The moc file has to be included below because a
// class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(FootageTest)
#include "footage_test.moc"
