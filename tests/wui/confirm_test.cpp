/*
 * Drives the names-and-places dialog through its child widgets and checks the Confirmation it
 * submits, the boxes it shows and the result it closes with. Each test builds a window around its
 * own submit callback: a Recorder that keeps what it is given, or a lambda that blocks on a gate
 * to hold a submit in progress. Submits run on pool threads and their outcome comes back to the
 * window thread as an event. Tests therefore poll with the QTRY macros for what should happen, and
 * call SettleSubmits before asserting that nothing more came.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <future>
#include <mutex>

#include "wui/dialogs.h"
#include "wui/message_box.h"
#include "wui/fixtures.h"

using namespace torvan;
using torvan::testing::Child;

namespace {

// Upper bound for waits on background work. A wait ends as soon as its condition holds, so the
// size only costs time when something hangs.
constexpr int kHangGuardMs = 30000;

// Lets every submit started so far end and its outcome reach the window
// thread (the dialog runs them on Qt's shared pool): a submit, box or result
// that has not shown by then never will.
bool SettleSubmits() {
  // The pool must be idle before events are sent: a worker still running could post its outcome
  // after the delivery below and be missed. A timeout gives false, which the callers' QVERIFY
  // turns into a failure.
  if (!QThreadPool::globalInstance()->waitForDone(kHangGuardMs)) return false;
  QCoreApplication::sendPostedEvents();
  return true;
}

// Records what the dialog submits; fails the first `failures` calls.
struct Recorder {
  // Guards calls, because the callback runs on a pool thread while the test reads from the window
  // thread. Tests set failures before the first submit starts, so that write takes no lock.
  std::mutex mu;
  std::vector<Confirmation> calls;
  int failures = 0;

  // The callback keeps a bare pointer to this Recorder, which must therefore outlive every submit.
  // Tests declare it ahead of the window, so it is destroyed after it.
  wui::SubmitConfirmation Fn() {
    return [this](const Confirmation& c) -> Error {
      std::lock_guard lock(mu);
      calls.push_back(c);
      // The call is already recorded at this point, so one failure followed by a good retry makes
      // Count() 2. An empty Error stands for success.
      if (failures > 0) {
        --failures;
        return NewError("could not reach Torvan: the network is down");
      }
      return Error();
    };
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
  // Returns a copy, so the caller can compare it without holding the lock. There must have been a
  // call: back() on an empty vector is undefined.
  Confirmation Last() {
    std::lock_guard lock(mu);
    return calls.back();
  }
};

// The three confidence values are high, low and a capitalised Low. The second person has no name,
// so a test must untick or name that row before a confirm can succeed.
std::vector<FoundPerson> People() {
  return {{"p1", "Nora Vell", "Hammer thrower", "Says her name in clip 3", "high", {}},
          {"p2", "", "", "Seen twice", "low", {}},
          {"p3", "Sam", "Coach", "Named by Nora", "Low", {}}};
}

// The last field covers a known pair, nothing, a known word and an unknown word, which the dialog
// is expected to turn into INT/EXT, EXT, INT and EXT.
std::vector<FoundPlace> Places() {
  return {{"l1", "Circle", "int/ext"}, {"l2", "Track", ""}, {"l3", "Hall", "int"},
          {"l4", "Field", "Outside"}};
}

std::vector<FoundQuestion> Questions() {
  return {{"q1", "Who wears the red jacket?"}, {"q2", "Which year is it?"}};
}

using Json = std::map<std::string, nlohmann::json>;

}  // namespace

class ConfirmTest : public QObject {
  Q_OBJECT

 private slots:
  // Edits fields with blanks around the text and compares the Confirmation that comes out trimmed.
  // Widget names count from zero while the ids count from one, so person2 is p3 and place3 is l4.
  void buildsTheConfirmation() {
    Recorder rec;
    wui::ConfirmWindow w(nullptr, "your film", rec.Fn(), "  Last Throw ", People(), Places(),
                         Questions(), "A last competition.");
    QCOMPARE(w.windowTitle(), QStringLiteral("Check names and places — your film"));
    QCOMPARE(w.minimumSize(), QSize(640, 620));
    Child<QCheckBox>(w, "person1_inc")->setChecked(false);  // nameless, unticked: still sent
    Child<QLineEdit>(w, "person2_name")->setText(QStringLiteral("  Sam Okoro "));
    Child<QLineEdit>(w, "person2_role")->setText(QStringLiteral(" Coach "));
    Child<QCheckBox>(w, "place3_inc")->setChecked(false);
    // An emptied name on a ticked place goes through as an empty string; the name check applies to
    // people, not places.
    Child<QLineEdit>(w, "place1_name")->setText(QStringLiteral(""));
    // An answer of blanks is left out of the map rather than sent empty, so only q2 remains in
    // Answers.
    Child<QLineEdit>(w, "answer0")->setText(QStringLiteral("   "));
    Child<QLineEdit>(w, "answer1")->setText(QStringLiteral(" 2019 "));
    Child<QPlainTextEdit>(w, "notes")->setPlainText(QStringLiteral("\n keep it short \n"));
    Child<QPushButton>(w, "confirm")->click();
    // The click returns before the submit has ended. Once Confirmed() is true a call has been
    // recorded, and Last() may be used.
    QTRY_VERIFY_WITH_TIMEOUT(w.Confirmed(), kHangGuardMs);
    QCOMPARE(w.result(), int(QDialog::Accepted));

    QCOMPARE(rec.Count(), size_t(1));
    const Confirmation c = rec.Last();
    QCOMPARE(c.Title, std::string("Last Throw"));
    QCOMPARE(c.Notes, std::string("keep it short"));
    // Unticked rows stay in the list, in the order found, with include set to false. Whole maps
    // are compared, so an additional key would fail as well.
    const std::vector<Json> people = {
        {{"id", "p1"}, {"include", true}, {"name", "Nora Vell"}, {"role", "Hammer thrower"}},
        {{"id", "p2"}, {"include", false}, {"name", ""}, {"role", ""}},
        {{"id", "p3"}, {"include", true}, {"name", "Sam Okoro"}, {"role", "Coach"}}};
    QVERIFY(c.People == people);
    const std::vector<Json> places = {
        {{"id", "l1"}, {"include", true}, {"name", "Circle"}, {"int_ext", "INT/EXT"}},
        {{"id", "l2"}, {"include", true}, {"name", ""}, {"int_ext", "EXT"}},
        {{"id", "l3"}, {"include", true}, {"name", "Hall"}, {"int_ext", "INT"}},
        {{"id", "l4"}, {"include", false}, {"name", "Field"}, {"int_ext", "EXT"}}};
    QVERIFY(c.Locations == places);
    const std::map<std::string, std::string> answers = {{"q2", "2019"}};
    QVERIFY(c.Answers == answers);
  }

  // Known words match in either case but only as a whole: "interior" starts with "int" and still
  // ends up as EXT, like the empty string.
  void interiorExteriorSelection_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("selected");
    QTest::newRow("int/ext") << "int/ext" << "INT/EXT";
    QTest::newRow("INT") << "INT" << "INT";
    QTest::newRow("ext") << "ext" << "EXT";
    QTest::newRow("empty") << "" << "EXT";
    QTest::newRow("other word") << "interior" << "EXT";
  }

  void interiorExteriorSelection() {
    QFETCH(QString, given);
    QFETCH(QString, selected);
    Recorder rec;
    wui::ConfirmWindow w(nullptr, "your film", rec.Fn(), "", {},
                         {{"l1", "Place", given.toStdString()}}, {}, "");
    auto* ie = Child<QComboBox>(w, "place0_ie");
    QCOMPARE(ie->count(), 3);
    QCOMPARE(ie->itemText(0), QStringLiteral("EXT"));
    QCOMPARE(ie->itemText(1), QStringLiteral("INT"));
    QCOMPARE(ie->itemText(2), QStringLiteral("INT/EXT"));
    QCOMPARE(ie->currentText(), selected);
    QVERIFY(ie->maximumWidth() <= 90);
  }

  // All three widgets in a person's row carry the same evidence. The "Not sure" prefix depends on
  // the confidence being exactly "low".
  void toolTips() {
    Recorder rec;
    wui::ConfirmWindow w(nullptr, "your film", rec.Fn(), "", People(), {}, {}, "");
    const QString want[] = {QStringLiteral("Says her name in clip 3"),
                            QStringLiteral("Not sure — Seen twice"),
                            QStringLiteral("Named by Nora")};  // "Low" is not "low"
    for (int i = 0; i < 3; ++i) {
      for (const char* part : {"inc", "name", "role"}) {
        const QByteArray name = QStringLiteral("person%1_%2").arg(i).arg(QLatin1String(part)).toLatin1();
        auto* widget = Child<QWidget>(w, name.constData());
        QVERIFY2(widget, name.constData());
        QTextDocument shown;  // tool tips are rich text, to show outside text as it stands
        shown.setHtml(widget->toolTip());
        QCOMPARE(shown.toPlainText(), want[i]);
      }
    }
    QCOMPARE(Child<QLineEdit>(w, "person0_name")->maxLength(), 80);
    QCOMPARE(Child<QLineEdit>(w, "person0_role")->maxLength(), 160);
    QCOMPARE(Child<QLineEdit>(w, "person0_role")->placeholderText(), QStringLiteral("Who they are"));
  }

  // A name of blanks counts as no name. The refusal happens within the click, so its box can be
  // checked at once, and two nameless ticked people still give a single box.
  void tickedPersonWithoutNameRefused() {
    Recorder rec;
    wui::BoxScript boxes;
    wui::ConfirmWindow w(nullptr, "your film", rec.Fn(), "T", People(), {}, {}, "");
    Child<QLineEdit>(w, "person0_name")->setText(QStringLiteral("   "));
    Child<QPushButton>(w, "confirm")->click();
    QCOMPARE(boxes.ShownBoxes().size(), size_t(1));
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Names"));
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Give every ticked person a name, or untick them."));
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Information);
    QVERIFY(!w.Confirmed());
    QCOMPARE(Child<QLineEdit>(w, "person0_name")->text(), QStringLiteral("   "));
    QVERIFY(Child<QPushButton>(w, "confirm")->isEnabled());

    // Named (and the nameless one unticked), the people go through: that
    // submit is the only one.
    Child<QLineEdit>(w, "person0_name")->setText(QStringLiteral("Nora"));
    Child<QCheckBox>(w, "person1_inc")->setChecked(false);
    Child<QPushButton>(w, "confirm")->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.Confirmed(), kHangGuardMs);
    // Makes the count below final: a submit started by the refused click would have been recorded
    // by now.
    QVERIFY(SettleSubmits());
    QCOMPARE(rec.Count(), size_t(1));
    QCOMPARE(rec.Last().People[0].at("name"), nlohmann::json("Nora"));
    QCOMPARE(boxes.ShownBoxes().size(), size_t(1));
  }

  void failingSubmitKeepsDialogOpen() {
    Recorder rec;
    rec.failures = 1;
    wui::BoxScript boxes;
    wui::ConfirmWindow w(nullptr, "your film", rec.Fn(), "T", People(), Places(), {}, "");
    w.show();
    Child<QLineEdit>(w, "person0_name")->setText(QStringLiteral("Nora V."));
    Child<QCheckBox>(w, "person1_inc")->setChecked(false);
    auto* confirm = Child<QPushButton>(w, "confirm");
    confirm->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), size_t(1), kHangGuardMs);
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Confirm"));
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("could not reach Torvan: the network is down"));
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Warning);
    // After a failure the dialog has to be usable as before, with the edits kept, so that a second
    // click sends the same data without retyping.
    QVERIFY(confirm->isEnabled());
    QVERIFY(w.isVisible());
    QVERIFY(!w.Confirmed());
    QCOMPARE(Child<QLineEdit>(w, "person0_name")->text(), QStringLiteral("Nora V."));
    QVERIFY(!Child<QCheckBox>(w, "person1_inc")->isChecked());

    confirm->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.Confirmed(), kHangGuardMs);
    QVERIFY(!w.isVisible());
    // The failed try and the retry.
    QCOMPARE(rec.Count(), size_t(2));
    QCOMPARE(rec.Last().People[0].at("name"), nlohmann::json("Nora V."));
  }

  // The gate freezes the dialog between the click and the outcome, and calls counts entries into
  // the callback because it is raised before the wait.
  void oneSubmitInFlight() {
    std::promise<void> release;
    // A shared_future can be copied, so the lambda that holds it can be too, and each call would
    // wait on the same gate.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> calls{0};
    auto submit = [gate, &calls](const Confirmation&) -> Error {
      ++calls;
      gate.wait();
      return Error();
    };
    wui::ConfirmWindow w(nullptr, "your film", submit, "T", {}, {}, {}, "");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* confirm = Child<QPushButton>(w, "confirm");
    confirm->click();
    // Disabled within the click itself, not when the submit begins to run, which leaves no gap for
    // a second click.
    QVERIFY(!confirm->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, kHangGuardMs);
    // The window keeps handling events while the submit waits; Enter does
    // not start a second one.
    QTest::keyClick(&w, Qt::Key_Return);
    QVERIFY(w.isVisible());
    release.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(w.Confirmed(), kHangGuardMs);
    // Confirmed() only shows that one submit ended; a second one could still be queued in the
    // pool.
    QVERIFY(SettleSubmits());
    QCOMPARE(calls.load(), 1);
  }

  // With nothing found, sentences take the place of the lists, the heading for questions is
  // absent, and confirming still works with empty containers.
  void emptyDiscovery() {
    Recorder rec;
    wui::ConfirmWindow w(nullptr, "your film", rec.Fn(), "", {}, {}, {}, "");
    QStringList texts;
    for (auto* label : w.findChildren<QLabel*>()) texts << label->text();
    QVERIFY(texts.contains(QStringLiteral(
        "Nobody was named on camera. Speakers will be shown as VOICE in the script.")));
    QVERIFY(texts.contains(QStringLiteral("No places were identified.")));
    QVERIFY(!texts.contains(QStringLiteral("Torvan would like to know")));
    Child<QPushButton>(w, "confirm")->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.Confirmed(), kHangGuardMs);
    const Confirmation c = rec.Last();
    QVERIFY(c.People.empty());
    QVERIFY(c.Locations.empty());
    QVERIFY(c.Answers.empty());
  }

  void laterSendsNothing() {
    Recorder rec;
    wui::ConfirmWindow w(nullptr, "your film", rec.Fn(), "T", People(), Places(), Questions(), "");
    w.show();
    Child<QPushButton>(w, "later")->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(w.result(), int(QDialog::Rejected));
    // The zero below means something only once a submit started by mistake has had the time to be
    // recorded.
    QVERIFY(SettleSubmits());
    QCOMPARE(rec.Count(), size_t(0));
    QVERIFY(!w.Confirmed());
  }

  void laterDuringSubmitDropsTheOutcome() {
    // The submit fails once the dialog is gone: had its outcome reached the
    // dialog, a warning box would show.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> calls{0};
    auto submit = [gate, &calls](const Confirmation&) -> Error {
      ++calls;
      gate.wait();
      return NewError("could not reach Torvan: the network is down");
    };
    // Declared outside the block, so it outlives the dialog and would still catch a box raised by
    // the late outcome.
    wui::BoxScript boxes;
    {
      wui::ConfirmWindow w(nullptr, "your film", submit, "T", {}, {}, {}, "");
      w.show();
      Child<QPushButton>(w, "confirm")->click();
      // Waits until the submit is inside the callback, so that it is surely running when the
      // dialog goes away.
      QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, kHangGuardMs);
      Child<QPushButton>(w, "later")->click();
      QVERIFY(!w.isVisible());
      QVERIFY(!w.Confirmed());
    }  // the dialog is gone while its submit still runs
    release.set_value();
    // The failure has now been returned and posted events delivered, so an empty box list shows
    // the outcome was dropped rather than merely late.
    QVERIFY(SettleSubmits());
    QCOMPARE(calls.load(), 1);
    QVERIFY(boxes.ShownBoxes().empty());
  }
};

// Supplies main() with a QApplication, which widgets need. The .moc include has to follow because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ConfirmTest)
#include "confirm_test.moc"
