// The footage check in the window: clips made with the real FFmpeg go
// through the real processor, and their notes show in their rows (a mark, a
// tool tip, what a screen reader says), in one line above the make button
// that opens what each note means, and in the brief; after a restart too.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QtTest>

#include "app/app_rig.h"
#include "app/dialog_driver.h"
#include "core/store/queue.h"
#include "support/clips.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;
namespace fs = std::filesystem;

namespace {

const QString kLine = QString::fromUtf8("1 clip has no sound \xC2\xB7 1 clip has more than one sound track");

// The row of the clip with this file name, or -1.
int RowOf(AppRig& rig, const std::string& name) {
  const auto& model = rig.window->Model();
  for (int r = 0; r < model.RowCount(); ++r) {
    if (model.Value(r, 0) == name) return r;
  }
  return -1;
}

// The row's clip cell: its mark, tool tip, and what a screen reader says.
struct Cell {
  bool Marked;
  QString Tip;
  QString Spoken;
};

Cell CellOf(AppRig& rig, int row) {
  const auto& model = rig.window->Model();
  const QModelIndex at = model.index(row, 0);
  auto* table = QAccessible::queryAccessibleInterface(rig.Widget("table"))->tableInterface();
  QAccessibleInterface* cell = table->cellAt(row, 0);
  return {!model.data(at, Qt::DecorationRole).isNull(),
          QTextDocumentFragment::fromHtml(model.data(at, Qt::ToolTipRole).toString()).toPlainText(),
          cell->text(QAccessible::Name) + QStringLiteral(" | ") + cell->text(QAccessible::Description)};
}

// What the window shows of the three clips, checked before and after a
// restart.
void CheckShown(AppRig& rig) {
  const int none = RowOf(rig, "NOSOUND.mp4"), tracks = RowOf(rig, "TRACKS.mp4"), clean = RowOf(rig, "CLEAN.mp4");
  QVERIFY(none >= 0 && tracks >= 0 && clean >= 0);
  const Cell n = CellOf(rig, none), t = CellOf(rig, tracks), c = CellOf(rig, clean);
  QVERIFY(n.Marked);
  QVERIFY(t.Marked);
  QVERIFY(!c.Marked);
  QCOMPARE(n.Tip, QStringLiteral("NOSOUND.mp4\nNo sound"));
  QCOMPARE(t.Tip, QString::fromUtf8("TRACKS.mp4\n4 sound tracks \xE2\x80\x94 only the first is sent"));
  QCOMPARE(c.Tip, QStringLiteral("CLEAN.mp4"));
  QCOMPARE(n.Spoken, QString::fromUtf8("NOSOUND.mp4 \xE2\x80\x94 note: No sound | No sound"));
  QCOMPARE(c.Spoken, QStringLiteral("CLEAN.mp4 | "));
  // The cell's text stays the file name.
  QCOMPARE(rig.window->Model().Value(none, 0), std::string("NOSOUND.mp4"));

  QLabel* line = rig.Label("notesLine");
  QVERIFY(line->isVisible());
  QVERIFY(rig.Button("notesBtn")->isVisible());
  QCOMPARE(line->text(), kLine);
  QCOMPARE(line->accessibleName(), kLine);
  QCOMPARE(line->accessibleDescription(), QStringLiteral("Footage check"));
  // Above the make button, which stays where it was and may be pressed.
  QPushButton* make = rig.Button("makeBtn");
  QVERIFY(make->isVisible() && make->isEnabled());
  QVERIFY(line->mapTo(rig.window.get(), QPoint(0, 0)).y() < make->mapTo(rig.window.get(), QPoint(0, 0)).y());
}

}  // namespace

class NotesTest : public QObject {
  Q_OBJECT

 private slots:
  void processedClipsShowTheirNotes() {
    AppRig rig;
    rig.StartTus();
    rig.Accept("mark_uploaded");
    rig.Accept("source_meta");
    const fs::path card = rig.media / "card";
    fs::create_directories(card);
    test::MakeClip(card / "NOSOUND.mp4", {.Audio = false});
    test::MakeClip(card / "TRACKS.mp4", {.SoundTracks = 4, .TrackChannels = 1});
    test::MakeClip(card / "CLEAN.mp4", {});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(rig.Label("notesLine")->isHidden());
    QVERIFY(rig.Button("notesBtn")->isHidden());

    rig.app->addPaths({card.string()});
    QVERIFY(rig.WaitAdded());
    QVERIFY(QTest::qWaitFor(
        [&] {
          auto items = rig.app->Q().Snapshot();
          return items.size() == 3 && std::all_of(items.begin(), items.end(),
                                                  [](const Item& it) { return it.Stage == stage::kDone; });
        },
        180000));
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("notesLine"), kLine, 10000);
    CheckShown(rig);

    // The button beside the line opens what each note means and what to do; nothing else happens.
    QTest::mouseClick(rig.Button("notesBtn"), Qt::LeftButton);
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    const auto& box = boxes.ShownBoxes()[0];
    QVERIFY(box.Icon == wui::BoxIcon::Information);
    QCOMPARE(box.Title, QStringLiteral("Footage check"));
    QVERIFY2(box.Text.startsWith(QString::fromUtf8("No sound \xE2\x80\x94 NOSOUND.mp4\n")), qPrintable(box.Text));
    QVERIFY(box.Text.contains(QString::fromUtf8("More than one sound track \xE2\x80\x94 TRACKS.mp4\n")));
    QVERIFY(box.Text.contains(QStringLiteral("Only the first sound track of a clip is sent to Torvan.")));
    QVERIFY(!box.Text.contains(QStringLiteral("CLEAN.mp4")));
    QCOMPARE(box.Text.count(QStringLiteral("What to do: ")), 2);

    // After a restart the notes are read back from the queue file.
    rig.Shut();
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("notesLine"), kLine, 10000);
    CheckShown(rig);

    // The brief says the same line under its footage heading.
    test::DialogDriver dialogs;
    QString briefNotes;
    dialogs.Then([&](QWidget* d) {
      if (auto* label = d->findChild<QLabel*>(QStringLiteral("footage_notes"))) briefNotes = label->text();
      d->close();
    });
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    QCOMPARE(dialogs.Seen(), std::vector<std::string>{"brief"});
    QCOMPARE(briefNotes, QStringLiteral("Footage check: ") + kLine);
  }

  // Clips from a queue file written before clips were checked: no marks, no
  // line, and the brief has no footage check.
  void olderQueueFileShowsNoNotes() {
    AppRig rig;
    auto q = LoadQueue(rig.dir.Path());
    auto it = std::make_shared<Item>();
    it->ID = std::string(40, 'c');
    it->ProductionID = 42;
    it->Production = "Your film";
    it->Path = "/media/card/OLD.MP4";
    it->Stage = "done";
    it->Status = "In Torvan";
    MediaInfo info;
    info.Duration = 240;
    info.HasVideo = info.HasAudio = true;
    it->Info = info;
    q->Update([&] { q->Items.push_back(it); });
    QVERIFY(!q->Save());
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QCOMPARE(rig.window->Model().RowCount(), 1);
    QVERIFY(rig.window->Model().data(rig.window->Model().index(0, 0), Qt::DecorationRole).isNull());
    QVERIFY(rig.Label("notesLine")->isHidden());
    QVERIFY(rig.Button("notesBtn")->isHidden());
    test::DialogDriver dialogs;
    bool checked = true;
    dialogs.Then([&](QWidget* d) {
      checked = d->findChild<QLabel*>(QStringLiteral("footage_notes")) != nullptr;
      d->close();
    });
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    QCOMPARE(dialogs.Seen(), std::vector<std::string>{"brief"});
    QVERIFY(!checked);
  }
};

QTEST_MAIN(NotesTest)
#include "notes_test.moc"
