/*
 * Drives wui::BriefWindow as a user would: each window is built on a Brief, its child widgets are
 * found by name and filled, and a button or key ends the entry. The tests then check the dialog's
 * result, the message boxes recorded by BoxScript and what reached the Brief. The window works on
 * the caller's Brief, so tests of refused or cancelled entry compare it with its earlier state. A
 * function ending in _data supplies the rows for the test of the same name.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "wui/dialogs.h"
#include "wui/message_box.h"
#include "wui/fixtures.h"

using namespace torvan;
using torvan::testing::Child;

// Lets a Footage travel in a QVariant, which addColumn and QFETCH need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(torvan::Footage)

namespace {

const QString kTooShort = QStringLiteral("Describe the film in at least a sentence or two.");
// One text serves all three upper limits, so the box does not tell which field was too long.
const QString kTooLong = QStringLiteral(
    "That's a little long — keep the description under 6,000 characters, must-use notes under "
    "3,000 and known people under 1,500.");

QString Repeat(const QString& unit, int n) { return unit.repeated(n); }

// A valid story of 40 characters.
const QString kStory = QStringLiteral("A day at the races with the whole family");

}  // namespace

// QtTest finds the tests as private slots and runs them in the order they are declared.
class BriefTest : public QObject {
  Q_OBJECT

 private slots:
  // Tries each limit from both sides: a story of 20 to 6000 characters, must-use notes up to 3000
  // and known people up to 1500. The story is measured after trimming.
  void lengthChecks_data() {
    QTest::addColumn<QString>("story");
    QTest::addColumn<QString>("mustUse");
    QTest::addColumn<QString>("known");
    QTest::addColumn<QString>("box");  // empty: accepted

    // Shows that characters are counted, not UTF-16 units. 19 of these are 38 units and must still
    // be too short; 6000 are 12000 units and must still fit.
    const QString astral = QString::fromUtf8("\xF0\x9F\x8E\xAC");  // U+1F3AC, two UTF-16 units
    QTest::newRow("19 after trimming") << "  \n" + Repeat("x", 19) + "\n\t " << "" << "" << kTooShort;
    QTest::newRow("20 after trimming") << "  \n" + Repeat("x", 20) + "\n " << "" << "" << "";
    QTest::newRow("19 astral") << Repeat(astral, 19) << "" << "" << kTooShort;
    QTest::newRow("20 astral") << Repeat(astral, 20) << "" << "" << "";
    QTest::newRow("story 6000") << Repeat("s", 6000) << "" << "" << "";
    QTest::newRow("story 6001") << Repeat("s", 6001) << "" << "" << kTooLong;
    QTest::newRow("story 6000 astral") << Repeat(astral, 6000) << "" << "" << "";
    QTest::newRow("story 6001 astral") << Repeat(astral, 6001) << "" << "" << kTooLong;
    // 6002 characters are entered, but 6000 remain after trimming, so the story is accepted.
    QTest::newRow("story 6000 trimmed") << " " + Repeat("s", 6000) + " " << "" << "" << "";
    QTest::newRow("must use 3000") << kStory << Repeat("m", 3000) << "" << "";
    QTest::newRow("must use 3001") << kStory << Repeat("m", 3001) << "" << kTooLong;
    QTest::newRow("must use 3000 astral") << kStory << Repeat(astral, 3000) << "" << "";
    QTest::newRow("must use 3001 astral") << kStory << Repeat(astral, 3001) << "" << kTooLong;
    // Unlike the story, the notes are measured as typed: 2999 letters and two spaces make 3001,
    // one over the limit.
    QTest::newRow("must use counted untrimmed") << kStory << Repeat("m", 2999) + "  " << "" << kTooLong;
    QTest::newRow("known 1500") << kStory << "" << Repeat("k", 1500) << "";
    QTest::newRow("known 1501") << kStory << "" << Repeat("k", 1501) << kTooLong;
    QTest::newRow("known 1500 astral") << kStory << "" << Repeat(astral, 1500) << "";
    QTest::newRow("known 1501 astral") << kStory << "" << Repeat(astral, 1501) << kTooLong;
    // Both fields are wrong here, yet one box is expected, the one about the story.
    QTest::newRow("short story checked first") << Repeat("x", 5) << Repeat("m", 3001) << "" << kTooShort;
  }

  void lengthChecks() {
    QFETCH(QString, story);
    QFETCH(QString, mustUse);
    QFETCH(QString, known);
    QFETCH(QString, box);

    wui::BoxScript boxes;
    Brief brief = testing::DefaultBrief();
    const Brief before = brief;
    // The accepted rows expect no box at all, so an empty Footage must not set off the
    // running-time check either.
    wui::BriefWindow w(nullptr, "Your film", Footage{}, testing::SampleState(), brief);
    Child<QPlainTextEdit>(w, "story")->setPlainText(story);
    Child<QPlainTextEdit>(w, "must_use")->setPlainText(mustUse);
    Child<QPlainTextEdit>(w, "known_people")->setPlainText(known);
    Child<QPushButton>(w, "next")->click();

    if (box.isEmpty()) {
      QCOMPARE(boxes.ShownBoxes().size(), size_t(0));
      QCOMPARE(w.result(), int(QDialog::Accepted));
      QCOMPARE(QString::fromStdString(brief.Story), story.trimmed());
    } else {
      QCOMPARE(boxes.ShownBoxes().size(), size_t(1));
      const auto& shown = boxes.ShownBoxes()[0];
      QCOMPARE(shown.Title, QStringLiteral("Your brief"));
      QCOMPARE(shown.Text, box);
      QVERIFY(shown.Icon == wui::BoxIcon::Information);
      // A QDialog that was never closed has result 0, the same value as Rejected, so the
      // comparison of the brief below is needed as well.
      QCOMPARE(w.result(), int(QDialog::Rejected));  // still open, nothing accepted
      QVERIFY(brief == before);
      QCOMPARE(Child<QPlainTextEdit>(w, "story")->toPlainText(), story);  // kept as entered
    }
  }

  // The clips must cover at least 60% of the film: 5 minutes are 300 s, so 180 s pass and 179 s
  // don't. The check is skipped when the length was not measured, when there are no clips, or when
  // all footage is ticked; merely offering all footage does not skip it.
  void runningTime_data() {
    QTest::addColumn<Footage>("footage");
    QTest::addColumn<bool>("tickAll");
    QTest::addColumn<bool>("refused");
    QTest::newRow("179 s for 5 minutes") << Footage{2, 179, true, false, 0} << false << true;
    QTest::newRow("180 s for 5 minutes") << Footage{2, 180, true, false, 0} << false << false;
    QTest::newRow("not measured") << Footage{2, 10, false, false, 0} << false << false;
    QTest::newRow("no clips") << Footage{0, 0, true, false, 0} << false << false;
    QTest::newRow("all footage ticked") << Footage{2, 10, true, true, 0} << true << false;
    QTest::newRow("all footage offered, unticked") << Footage{2, 179, true, true, 0} << false << true;
  }

  void runningTime() {
    QFETCH(Footage, footage);
    QFETCH(bool, tickAll);
    QFETCH(bool, refused);

    wui::BoxScript boxes;
    Brief brief = testing::DefaultBrief();
    wui::BriefWindow w(nullptr, "Your film", footage, testing::SampleState(), brief);
    Child<QPlainTextEdit>(w, "story")->setPlainText(kStory);
    Child<QCheckBox>(w, "all_footage")->setChecked(tickAll);
    Child<QPushButton>(w, "next")->click();

    if (refused) {
      QCOMPARE(boxes.ShownBoxes().size(), size_t(1));
      QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Running time"));
      // The text is fixed, so a new refused row must also have 179 s of clips and the default 5
      // minutes, or this comparison has to change.
      QCOMPARE(boxes.ShownBoxes()[0].Text,
               QStringLiteral("These clips run 2:59 — too little for a 5-minute film. Choose a "
                              "shorter running time or add more clips."));
      QCOMPARE(w.result(), int(QDialog::Rejected));
    } else {
      QCOMPARE(boxes.ShownBoxes().size(), size_t(0));
      QCOMPARE(w.result(), int(QDialog::Accepted));
      // When all footage is not offered, the brief must say true whatever the hidden box holds;
      // otherwise the tick decides.
      QCOMPARE(brief.AllFootage, !footage.OfferAll || tickAll);
    }
  }

  void runningTimeUsesChosenMinutes() {
    wui::BoxScript boxes;
    Brief brief = testing::DefaultBrief();
    // 7.5 minutes are 450 s, of which 60% is 270 s, so 269 s fall one second short. The default 5
    // minutes would have let them pass, which proves that the chosen length is used.
    wui::BriefWindow w(nullptr, "Your film", Footage{1, 269, true, false, 0},
                       testing::SampleState(), brief);
    Child<QPlainTextEdit>(w, "story")->setPlainText(kStory);
    auto* minutes = Child<QComboBox>(w, "running_minutes");
    minutes->setCurrentIndex(minutes->findData(QStringLiteral("7.5")));
    Child<QPushButton>(w, "next")->click();
    QCOMPARE(boxes.ShownBoxes().size(), size_t(1));
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("These clips run 4:29 — too little for a 7.5-minute film. Choose a "
                            "shorter running time or add more clips."));
  }

  // Each list starts on the brief's value if that is offered, else on the default, else on its
  // first entry. The brief mixes values that are offered with ones that are not, to reach each of
  // these steps.
  void initialSelections() {
    RCState state = testing::SampleState();
    Brief brief = testing::DefaultBrief();
    brief.TargetMinutes = 10;
    brief.Language = "xx";
    brief.Options = {{"tone", "gloomy"}, {"pace", "calm"}, {"film_type", "nope"}};
    // Leaves out "observational", the film type that writesTheBrief shows as preselected, so that
    // only the first entry is left to fall back on.
    state.Wizard["film_type"] = testing::MakeChoices({{"interview", "I"}, {"event", "E"}});
    // With no choices at all the list must stay empty rather than fail.
    state.Wizard.erase("narration");

    wui::BriefWindow w(nullptr, "Your film", Footage{}, state, brief);
    auto key = [&](const char* name) {
      return Child<QComboBox>(w, name)->currentData().toString();
    };
    QCOMPARE(key("running_minutes"), QStringLiteral("10"));
    QCOMPARE(key("tone"), QStringLiteral("warm"));        // not offered: the default
    QCOMPARE(key("pace"), QStringLiteral("calm"));        // offered: kept
    QCOMPARE(key("film_type"), QStringLiteral("interview"));  // no default either: the first
    QCOMPARE(key("language"), QStringLiteral("en"));
    QCOMPARE(Child<QComboBox>(w, "narration")->count(), 0);

    // The brief still asks for "xx", and now "en" is missing too, so the first language wins.
    state.Languages = testing::MakeChoices({{"fr", "French"}, {"de", "German"}});
    wui::BriefWindow w2(nullptr, "Your film", Footage{}, state, brief);
    QCOMPARE(Child<QComboBox>(w2, "language")->currentData().toString(), QStringLiteral("fr"));
  }

  // Story, must-use notes, minutes and language go to fields of their own; the title, the known
  // people and the remaining choices go to Options. All typed texts arrive trimmed, even the notes
  // and the people, whose length is measured untrimmed.
  void writesTheBrief() {
    RCState state = testing::SampleState();
    state.Wizard.erase("narration");
    Brief brief = testing::DefaultBrief();
    // Starts on another language than the one picked below, so that a selection that was not
    // written back would show.
    brief.Language = "de";
    wui::BriefWindow w(nullptr, "Your film", Footage{}, state, brief);
    Child<QPlainTextEdit>(w, "story")->setPlainText("  " + kStory + "\n");
    Child<QPlainTextEdit>(w, "must_use")->setPlainText(QStringLiteral("\n the finish \n"));
    Child<QPlainTextEdit>(w, "known_people")->setPlainText(QStringLiteral(" Nora Vell "));
    Child<QLineEdit>(w, "title")->setText(QStringLiteral("  Race day "));
    auto* minutes = Child<QComboBox>(w, "running_minutes");
    minutes->setCurrentIndex(minutes->findData(QStringLiteral("7.5")));
    Child<QComboBox>(w, "language")->setCurrentIndex(2);
    Child<QPushButton>(w, "next")->click();

    QCOMPARE(w.result(), int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(brief.Story), kStory);
    QCOMPARE(brief.MustUse, std::string("the finish"));
    QCOMPARE(brief.TargetMinutes, 7.5);
    QCOMPARE(brief.Language, std::string("fr"));
    // The whole map is compared, so an extra key fails the test just as a missing one does.
    const std::map<std::string, std::string> want = {
        {"film_type", "observational"}, {"tone", "warm"},  {"pace", "balanced"},
        {"audience", "general"},        {"title", "Race day"}, {"known_people", "Nora Vell"}};
    QVERIFY(brief.Options == want);  // no "narration" (no choices), no "running_minutes"
    QVERIFY(brief.AllFootage);
  }

  // The brief's 12 minutes must be ignored when there is no list to pick from. 179 s would be too
  // little for 12 minutes as well, so only the wording of the box tells which length was used.
  void missingRunningTimeChoicesMeanFiveMinutes() {
    RCState state = testing::SampleState();
    state.Wizard.erase("running_minutes");
    wui::BoxScript boxes;
    Brief brief = testing::DefaultBrief();
    brief.TargetMinutes = 12;
    wui::BriefWindow w(nullptr, "Your film", Footage{1, 179, true, false, 0}, state, brief);
    Child<QPlainTextEdit>(w, "story")->setPlainText(kStory);
    Child<QPushButton>(w, "next")->click();
    QCOMPARE(boxes.ShownBoxes().size(), size_t(1));
    QVERIFY(boxes.ShownBoxes()[0].Text.contains(QStringLiteral("a 5-minute film")));
  }

  // The constructor itself sets AllFootage when there is no choice to offer, before any button is
  // pressed. Cancelling afterwards leaves the story as it was.
  void offerAllFalseForcesAllFootage() {
    Brief brief = testing::DefaultBrief();
    brief.AllFootage = false;
    brief.Story = "kept";
    wui::BriefWindow w(nullptr, "Your film", Footage{1, 600, true, false, 0},
                       testing::SampleState(), brief);
    QVERIFY(brief.AllFootage);
    // These windows are never shown, so isVisible would be false in both cases; isHidden tells
    // whether the box itself was hidden.
    QVERIFY(Child<QCheckBox>(w, "all_footage")->isHidden());
    Child<QPushButton>(w, "cancel")->click();
    QCOMPARE(w.result(), int(QDialog::Rejected));
    QCOMPARE(brief.Story, std::string("kept"));

    Brief offered = testing::DefaultBrief();
    offered.AllFootage = false;
    wui::BriefWindow w2(nullptr, "Your film", Footage{1, 600, true, true, 0},
                        testing::SampleState(), offered);
    // When the choice is offered, the brief's own false is kept and shown as an unticked box.
    QVERIFY(!offered.AllFootage);
    QVERIFY(!Child<QCheckBox>(w2, "all_footage")->isHidden());
    QVERIFY(!Child<QCheckBox>(w2, "all_footage")->isChecked());
  }

  void headingAndLooks() {
    Brief brief = testing::DefaultBrief();
    // 750 s read as 12:30 and 1800 s as 30:00.
    wui::BriefWindow w(nullptr, "Your film", Footage{3, 750, true, false, 1800},
                       testing::SampleState(), brief);
    QCOMPARE(w.windowTitle(), QStringLiteral("Automatic rough cut — your brief"));
    QCOMPARE(w.minimumSize(), QSize(640, 640));
    const QString heading = QStringLiteral(
        "“Your film” · 3 clip(s) in this upload, 12:30 of footage (up to 30:00)");
    bool found = false;
    // The heading is looked for by its text among all labels, and found turns true only if that
    // label is bold.
    for (auto* label : w.findChildren<QLabel*>()) {
      if (label->text() == heading) found = label->font().bold();
    }
    QVERIFY(found);
    // The running time is left out when there are no clips or when the length was not measured,
    // even though 90 s are given in the second case.
    QCOMPARE(wui::BriefFootageText(Footage{0, 0, true, false, 0}), std::string("0 clip(s) in this upload"));
    QCOMPARE(wui::BriefFootageText(Footage{2, 90, false, false, 0}), std::string("2 clip(s) in this upload"));
    auto* next = Child<QPushButton>(w, "next");
    QVERIFY(next->isDefault());
    QCOMPARE(Child<QLineEdit>(w, "title")->maxLength(), 160);
  }

  // Text is entered before Escape, so a window that wrote to the brief on closing would be caught.
  void escapeCancels() {
    Brief brief = testing::DefaultBrief();
    const Brief before = brief;
    wui::BriefWindow w(nullptr, "Your film", Footage{}, testing::SampleState(), brief);
    w.show();
    // The window has to be on screen before the key is sent, and the check that it is gone
    // afterwards means something only if it was shown.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Child<QPlainTextEdit>(w, "story")->setPlainText(kStory);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.isVisible());
    QCOMPARE(w.result(), int(QDialog::Rejected));
    QVERIFY(brief == before);
  }
};

// Supplies main with a QApplication, which widgets need. The moc file is included below because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(BriefTest)
#include "brief_test.moc"
