/*
 * Checks the text ReviewSummary makes of a brief, and the window that shows this text for a last
 * decision. The two summary tests compare whole strings, which pins the wording, the order of the
 * lines and the CRLF breaks. The window tests click buttons or send keys and then read Outcome()
 * and result() directly. Opening a link goes through an override that notes the address.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "wui/dialogs.h"
#include "wui/message_box.h"
#include "wui/fixtures.h"

using namespace torvan;
using torvan::testing::Child;

namespace {

// Starts with a line break, so after a section that ends in one it leaves a blank line in between.
// Both full comparisons end with it.
const char* const kNext =
    "\r\nWhat happens next:"
    "\r\n1. Clipmere finishes uploading the clips."
    "\r\n2. Torvan transcribes the speech and logs every shot."
    "\r\n3. You confirm the people and places it found — fix names, leave anyone out."
    "\r\n4. Torvan builds the rough cut in the Rar Ivev, an as-cut script with characters and "
    "locations, and a full transcript.";

const std::string kNote =
    "Included in your rough cut (order TV-7). Torvan uploads your clips, then asks you to check "
    "the names before it cuts.";

}  // namespace

class ReviewTest : public QObject {
  Q_OBJECT

 private slots:
  // Option keys are shown by their labels from SampleState, as "interview" becomes
  // "Interview-led". "gloomy" is not among the tones offered, so the key itself appears. Line
  // feeds inside the brief's texts come out as CRLF.
  void fullSummary() {
    Brief b;
    b.Story = "Nora's last meeting.\nProud and nervous.";
    b.MustUse = "The final throw";
    b.TargetMinutes = 7.5;
    b.Language = "fr";
    b.AllFootage = true;
    b.Options = {{"film_type", "interview"}, {"tone", "gloomy"},   {"pace", "calm"},
                 {"audience", "family"},     {"narration", "voiceover"}, {"title", "Last Throw"},
                 {"known_people", "Nora Vell, hammer thrower\nSam, coach"}};
    const std::string want =
        std::string("Production: Your film"
                    "\r\nFootage: all ready footage in the production, including this upload"
                    "\r\nKind of film: Interview-led"
                    "\r\nTone: gloomy"
                    "\r\nPace: Calm"
                    "\r\nRunning time: about 7.5 minutes"
                    "\r\nAudience: Family"
                    "\r\nNarration: Voice-over"
                    "\r\nSpoken language: French"
                    "\r\nWorking title: Last Throw"
                    "\r\n"
                    "\r\nThe film:"
                    "\r\nNora's last meeting.\r\nProud and nervous."
                    "\r\n"
                    "\r\nPeople you named:"
                    "\r\nNora Vell, hammer thrower\r\nSam, coach"
                    "\r\n"
                    "\r\nMust use:"
                    "\r\nThe final throw"
                    "\r\n") +
        kNext;
    // With footage on offer and AllFootage set, the footage line speaks of the whole production,
    // and neither the 3 clips nor the 750 seconds appear.
    QCOMPARE(wui::ReviewSummary("Your film", Footage{3, 750, true, true, 0},
                                testing::SampleState(), b),
             want);
  }

  // Lines without a value are left out: the blank production, the empty tone and language, the
  // people and the must-use notes. The working title is the exception and gets a sentence of its
  // own.
  void bareSummary() {
    Brief b;
    b.Story = "Just the race.";
    b.TargetMinutes = 5;
    b.Language = "";
    b.AllFootage = true;  // not offered: the clips of this upload are named
    // Options that are present but empty have to read like missing ones.
    b.Options = {{"tone", ""}, {"title", ""}, {"known_people", ""}};
    const std::string want =
        std::string("Footage: the 2 clip(s) in this upload (1:30)"
                    "\r\nRunning time: about 5 minutes"
                    "\r\nWorking title: Torvan will suggest one"
                    "\r\n"
                    "\r\nThe film:"
                    "\r\nJust the race."
                    "\r\n") +
        kNext;
    // The RCState offers no choices at all, so nothing here depends on labels. The 90 measured
    // seconds read as 1:30.
    QCOMPARE(wui::ReviewSummary("  ", Footage{2, 90, true, false, 0}, RCState{}, b), want);

    // Not measured: no running time after the clip count.
    QVERIFY(wui::ReviewSummary("", Footage{2, 90, false, false, 0}, RCState{}, b)
                .starts_with("Footage: the 2 clip(s) in this upload\r\n"));
  }

  // Exactly 1 takes the singular, while 0.5 takes the plural. The line break is part of each
  // expected text; without it "1 minute" would also match "1 minutes".
  void runningTimeLine_data() {
    QTest::addColumn<double>("minutes");
    QTest::addColumn<QString>("line");
    QTest::newRow("one") << 1.0 << QStringLiteral("Running time: about 1 minute\r\n");
    QTest::newRow("half") << 0.5 << QStringLiteral("Running time: about 0.5 minutes\r\n");
    QTest::newRow("one and a half") << 1.5 << QStringLiteral("Running time: about 1.5 minutes\r\n");
    QTest::newRow("two") << 2.0 << QStringLiteral("Running time: about 2 minutes\r\n");
  }
  void runningTimeLine() {
    QFETCH(double, minutes);
    QFETCH(QString, line);
    Brief b;
    b.Story = "Just the race.";
    b.TargetMinutes = minutes;
    const QString summary = QString::fromStdString(wui::ReviewSummary("", Footage{}, RCState{}, b));
    QVERIFY2(summary.contains(line), qPrintable(summary));
  }

  void windowShowsSummaryAndNote() {
    Brief b = testing::DefaultBrief();
    b.Story = "One\nTwo";
    wui::ReviewWindow w(nullptr, "Your film", Footage{}, testing::SampleState(), std::nullopt, b,
                        kNote, "Confirm and make my rough cut");
    QCOMPARE(w.windowTitle(), QStringLiteral("Automatic rough cut — check your brief"));
    QCOMPARE(w.minimumSize(), QSize(620, 560));
    auto* summary = Child<QPlainTextEdit>(w, "summary");
    QVERIFY(summary->isReadOnly());
    // The summary is built with CRLF, but QPlainTextEdit treats that as one line break and
    // toPlainText() returns it as a line feed.
    QVERIFY(summary->toPlainText().contains(QStringLiteral("The film:\nOne\nTwo\n")));
    auto* note = Child<QLabel>(w, "note");
    QCOMPARE(note->text(), QString::fromStdString(kNote));
    QCOMPARE(note->palette().color(QPalette::WindowText), QColor(120, 85, 20));
    // No terms were passed, so there is no box to tick and the button is enabled from the start.
    QVERIFY(Child<QCheckBox>(w, "accept_terms") == nullptr);
    auto* confirm = Child<QPushButton>(w, "confirm");
    QCOMPARE(confirm->text(), QStringLiteral("Confirm and make my rough cut"));
    QVERIFY(confirm->isEnabled());
    QVERIFY(confirm->isDefault());
    confirm->click();
    QCOMPARE(w.Outcome(), std::string("confirm"));
    QCOMPARE(w.result(), int(QDialog::Accepted));
  }

  // The button follows the tick both ways, so unticking disables it again.
  void termsGateTheButton() {
    RCTerms terms{"3", "https://torvan.example/terms", "Terms"};
    wui::ReviewWindow w(nullptr, "Your film", Footage{}, testing::SampleState(), terms,
                        testing::DefaultBrief(), kNote, "Confirm");
    auto* confirm = Child<QPushButton>(w, "confirm");
    auto* tick = Child<QCheckBox>(w, "accept_terms");
    QVERIFY(tick);
    QVERIFY(!confirm->isEnabled());
    confirm->click();  // a disabled button: nothing happens
    // Rejected is also the result of a dialog nobody has closed yet, and "back" is the outcome
    // before a choice, so both checks show that the click changed nothing.
    QCOMPARE(w.result(), int(QDialog::Rejected));
    QCOMPARE(w.Outcome(), std::string("back"));
    tick->setChecked(true);
    QVERIFY(confirm->isEnabled());
    tick->setChecked(false);
    QVERIFY(!confirm->isEnabled());
    // Clicking the caption ticks the box.
    auto* caption = Child<QLabel>(w, "accept_terms_caption");
    // The caption is a separate label rather than the text of the check box, so a click on it
    // reaches the box only if the window passes it on.
    QTest::mouseClick(caption, Qt::LeftButton);
    QVERIFY(tick->isChecked());
    confirm->click();
    QCOMPARE(w.Outcome(), std::string("confirm"));
  }

  // The scheme has to be https in lower case; the upper-case row is expected to stay unopened like
  // http, file and an empty address.
  void readTermsOpensOnlyHttps_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://torvan.example/terms" << true;
    QTest::newRow("http") << "http://torvan.example/terms" << false;
    QTest::newRow("upper case scheme") << "HTTPS://torvan.example/terms" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
  }

  void readTermsOpensOnlyHttps() {
    QFETCH(QString, url);
    QFETCH(bool, opened);
    QStringList seen;
    // Notes each address it is handed, so a row leaves either one entry or none in seen.
    wui::UrlOpenerOverride opener([&](const QString& u) { seen << u; });
    RCTerms terms{"3", url.toStdString(), "Terms"};
    wui::ReviewWindow w(nullptr, "Your film", Footage{}, testing::SampleState(), terms,
                        testing::DefaultBrief(), kNote, "Confirm");
    Child<QPushButton>(w, "read_terms")->click();
    QCOMPARE(seen, opened ? QStringList{url} : QStringList{});
  }

  // Escape and the close box count as "back"; of these four ways out, only the Cancel button gives
  // "cancel".
  void outcomes_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("back button") << "back" << "back";
    QTest::newRow("cancel button") << "cancel" << "cancel";
    QTest::newRow("escape") << "escape" << "back";
    QTest::newRow("close box") << "close" << "back";
  }

  void outcomes() {
    QFETCH(QString, how);
    QFETCH(QString, outcome);
    wui::ReviewWindow w(nullptr, "Your film", Footage{}, testing::SampleState(), std::nullopt,
                        testing::DefaultBrief(), kNote, "Confirm");
    w.show();
    // The Escape key below is sent to the window itself, so it has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (how == "back") Child<QPushButton>(w, "back")->click();
    if (how == "cancel") Child<QPushButton>(w, "cancel")->click();
    if (how == "escape") QTest::keyClick(&w, Qt::Key_Escape);
    // close() returns false if the window refuses to close, so this checks the request as well as
    // sending it.
    if (how == "close") QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    QCOMPARE(QString::fromStdString(w.Outcome()), outcome);
  }
};

QTEST_MAIN(ReviewTest)
#include "review_test.moc"
