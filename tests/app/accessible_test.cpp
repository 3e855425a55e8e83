// What a screen reader finds, read through Qt's accessibility interfaces: the
// role, name, value and description of the window's controls at each step of
// the journey and of the dialogs' fields, and Escape closing every dialog the
// way its cancel button does.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/app_rig.h"
#include "app/report_dialog.h"
#include "core/store/queue.h"
#include "wui/dialogs.h"
#include "wui/message_box.h"
#include "wui/fixtures.h"

using namespace torvan;
using test::AppRig;

namespace {

// One control as a screen reader meets it. A null value or description is
// not checked.
struct Seen {
  // The Qt object name that Check looks the widget up by; it also starts each failure message.
  const char* object;
  QAccessible::Role role;
  QString name;
  QString value;
  // A default QString() is null and so skips the check, while "" makes an empty string that is not
  // null: a row with "" demands that the control reports nothing.
  QString description = QString();
};

// Controls with a numeric value interface give that number as text, so a bar standing at 1000
// reads "1000"; the others give their value text.
QString ValueOf(QAccessibleInterface* a) {
  if (auto* v = a->valueInterface()) return v->currentValue().toString();
  return a->text(QAccessible::Value);
}

// Looks up each row's widget below root and compares what its accessible interface reports.
// QVERIFY2 returns from this function only: a mismatch fails the test and skips the remaining
// rows, but the calling slot carries on.
void Check(QWidget* root, const std::vector<Seen>& table) {
  for (const Seen& s : table) {
    auto* w = root->findChild<QWidget*>(QString::fromLatin1(s.object));
    QVERIFY2(w, s.object);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    QVERIFY2(a, s.object);
    const QString where = QString::fromLatin1(s.object);
    QVERIFY2(a->role() == s.role, qPrintable(where + ": role " + QString::number(a->role())));
    // Qt on Unix names a combo box by the choice it shows and leaves its
    // caption to the label relation; the name given here is what readers
    // on Windows hear.
#ifndef Q_OS_WIN
    const QString name = s.role == QAccessible::ComboBox ? w->accessibleName() : a->text(QAccessible::Name);
#else
    const QString name = a->text(QAccessible::Name);
#endif
    QVERIFY2(name == s.name, qPrintable(where + ": name \"" + name + "\""));
    if (!s.value.isNull()) QVERIFY2(ValueOf(a) == s.value, qPrintable(where + ": value \"" + ValueOf(a) + "\""));
    if (!s.description.isNull()) {
      QVERIFY2(a->text(QAccessible::Description) == s.description,
               qPrintable(where + ": description \"" + a->text(QAccessible::Description) + "\""));
    }
  }
}

const QString kDash = QString::fromUtf8("\xE2\x80\x94");
const QString kDot = QString::fromUtf8("\xC2\xB7");

// Writes finished clips of 21 seconds each into the queue file of the rig's data folder. Call it
// before the rig opens the app, so that the window starts with them in its table.
void QueueDone(AppRig& rig, int clips) {
  auto q = LoadQueue(rig.dir.Path());
  for (int n = 0; n < clips; ++n) {
    auto it = std::make_shared<Item>();
    // Makes 40 characters as long as n has one digit, so up to ten clips get IDs of equal length.
    it->ID = std::string(39, 'c') + std::to_string(n);
    // The same production as OrderSpec's default, so the clips belong to the order the rig's
    // service answers with.
    it->ProductionID = 42;
    it->Production = "Your film";
    it->Path = "/media/card/C" + std::to_string(n) + ".MP4";
    it->CardLabel = "card";
    it->Stage = "done";
    it->Status = "In Torvan";
    it->Progress = 1;
    MediaInfo info;
    info.Duration = 21;
    it->Info = info;
    q->Update([&] { q->Items.push_back(it); });
  }
  (void)q->Save();
}

}  // namespace

// Qt Test runs each private slot as a test. The slots that need the service build an AppRig of
// their own, so no queue, order or script passes from one to the next; the dialog slots build
// their windows directly, without a service.
class AccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  void signedOut() {
    AppRig rig;
    rig.Open();
    Check(rig.window.get(),
          {
              {"codeEdit", QAccessible::EditableText, "Order code", ""},
              {"codeBtn", QAccessible::Button, "Start", ""},
              {"step", QAccessible::StaticText, "Enter your rough-cut code", "", "Step"},
              {"lostBtn", QAccessible::Button, "Lost your code?", ""},
          });
    // Setting the text as a property goes through the meta-object, so the test needs no concrete
    // edit class. The second look then shows that the accessible value follows the text.
    rig.window->findChild<QWidget*>(QStringLiteral("codeEdit"))->setProperty("text", "ABCDE");
    Check(rig.window.get(), {{"codeEdit", QAccessible::EditableText, "Order code", "ABCDE"}});
  }

  // The labels that show changing text say it, and keep what they are as
  // their description.
  void addingFootage() {
    AppRig rig;
    // The queue file has to be there before the app opens, and the order has to be known before
    // the table below is read, which OpenSignedIn waits for.
    QueueDone(rig, 2);
    QVERIFY(rig.OpenSignedIn());
    // The meter adds up two clips of 21 seconds to 0:42, against the default limit of 3600
    // seconds, shown as 1h 00m. The table's null value is left unchecked, and the bar reads 1000
    // with both clips done.
    Check(rig.window.get(),
          {
              {"ref", QAccessible::StaticText, "Order ORD-7Q", "", "Order reference"},
              {"step", QAccessible::StaticText, "Step 1 of 4 " + kDash + " Add your footage", "", "Step"},
              {"meter", QAccessible::StaticText, "  2 clip(s) " + kDot + " 0:42 of 1h 00m allowed", "", "Footage"},
              {"addDirBtn", QAccessible::Button, QString::fromUtf8("Add a footage folder\xE2\x80\xA6"), ""},
              {"table", QAccessible::Table, "Clips", QString()},
              {"bar", QAccessible::ProgressBar, "Upload progress", "1000"},
              {"status", QAccessible::StaticText, "Status", "", "Status"},
          });
    auto* table = QAccessible::queryAccessibleInterface(rig.Widget("table"))->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 2);
    // Rows count from 0, so row 1 is the second clip that QueueDone wrote; column 0 holds its file
    // name and column 3 its status.
    QCOMPARE(table->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("C1.MP4"));
    QCOMPARE(table->cellAt(1, 3)->text(QAccessible::Name), QStringLiteral("In Torvan"));
    // The upload cap's link goes with the speed line, not with every step.
    QVERIFY(rig.Widget("limitLink")->isHidden());
    // The line is set by hand, so no upload has to run for the link to appear.
    rig.window->ShowSpeed("0 of 2 clips in Torvan \xC2\xB7 3.6 MB/s");
    QVERIFY(!rig.Widget("limitLink")->isHidden());
    Check(rig.window.get(), {{"speed", QAccessible::StaticText, "0 of 2 clips in Torvan " + kDot + " 3.6 MB/s", "",
                              "Speed and time left"}});
  }

  // While the job runs the bar follows the job, not the clips (which are
  // all in).
  void making() {
    AppRig rig;
    QueueDone(rig, 1);
    Automation running;
    // The stored request matches the order's reply: production 42, and job 9 as in OrderJSON. Both
    // the queue and the order are set before the app opens, so it starts in the middle of a job.
    running.ID = "running-req";
    running.ProductionID = 42;
    running.Production = "Your film";
    running.Status = "running";
    running.JobID = 9;
    (void)LoadQueue(rig.dir.Path())->AddAutomation(running);
    rig.SetOrder({.JobStatus = "running"});
    QVERIFY(rig.OpenSignedIn());
    // OrderJSON gives the job a progress of 42.9, which the bar shows as 429 on its scale to 1000.
    // The finished clip alone would have put it at 1000.
    Check(rig.window.get(),
          {
              {"step", QAccessible::StaticText, "Step 3 of 4 " + kDash + " Torvan is making your rough cut", "",
               "Step"},
              {"bar", QAccessible::ProgressBar, "Rough cut progress", "429"},
          });
  }

  void namesDialog() {
    // One person is found with "high" and one with "low": only the second gets "Not sure" in front
    // of the description, and the role left empty must come out as an empty value, not as a
    // missing field.
    std::vector<FoundPerson> people = {{"p1", "Nora", "Thrower", "Speaks at 0:12", "high", {}},
                                       {"p2", "Sam", "", "Speaks at 1:03", "low", {}}};
    std::vector<FoundPlace> places = {{"l1", "Club hall", "INT"}};
    std::vector<FoundQuestion> questions = {{"q1", "Who is the woman in red?"}};
    wui::ConfirmWindow w(nullptr, "your film", [](const Confirmation&) { return Error(); }, "Hammer day", people,
                         places, questions, "A club meets.");
    const QString tip = "Not sure " + kDash + " Speaks at 1:03";
    // The second person's hint is expected on the box, the name and the role alike, so a reader
    // hears the doubt whichever field has the focus. Rows without a fifth entry leave the
    // description unchecked.
    Check(&w, {
                  {"title", QAccessible::EditableText, "Working title", "Hammer day"},
                  {"person0_inc", QAccessible::CheckBox, "Include person 1", "", "Speaks at 0:12"},
                  {"person0_name", QAccessible::EditableText, "Name of person 1", "Nora"},
                  {"person1_inc", QAccessible::CheckBox, "Include person 2", "", tip},
                  {"person1_name", QAccessible::EditableText, "Name of person 2", "Sam", tip},
                  {"person1_role", QAccessible::EditableText, "Role of person 2", "", tip},
                  {"place0_inc", QAccessible::CheckBox, "Include place 1", ""},
                  {"place0_ie", QAccessible::ComboBox, "Interior or exterior of place 1", "INT"},
                  {"place0_name", QAccessible::EditableText, "Name of place 1", "Club hall"},
                  {"answer0", QAccessible::EditableText, "Who is the woman in red?", ""},
                  {"notes", QAccessible::EditableText, "Anything else for the edit? (optional)", ""},
                  {"later", QAccessible::Button, "Later", ""},
              });
  }

  void briefAndReviewFields() {
    Brief brief = testing::DefaultBrief();
    wui::BriefWindow b(nullptr, "Your film", Footage{2, 42, true, false, 600}, testing::SampleState(), brief);
    Check(&b, {
                  {"language", QAccessible::ComboBox, "Spoken language", "English"},
                  {"title", QAccessible::EditableText, "Working title", ""},
                  {"story", QAccessible::EditableText,
                   "What is the film about? What should it say, and how should it feel?", ""},
                  {"known_people", QAccessible::EditableText, "People you already know (optional)", ""},
                  {"must_use", QAccessible::EditableText, "Moments or lines that must be in it (optional)", ""},
              });
    wui::ReviewWindow r(nullptr, "Your film", Footage{}, testing::SampleState(), std::nullopt, brief, "A note.",
                        "Confirm");
    // Only the name is compared here; a row for Check would have to state a role as well.
    auto* summary = QAccessible::queryAccessibleInterface(r.findChild<QWidget*>(QStringLiteral("summary")));
    QCOMPARE(summary->text(QAccessible::Name), QStringLiteral("Your brief"));
  }

  // Escape closes each dialog as its cancel button would.
  void escapeCancels() {
    Brief brief = testing::DefaultBrief();
    {
      // Each dialog lives in a block of its own, so it is destroyed before the next one is shown.
      wui::BriefWindow b(nullptr, "Your film", Footage{}, testing::SampleState(), brief);
      b.show();
      QTest::keyClick(&b, Qt::Key_Escape);
      QCOMPARE(b.result(), int(QDialog::Rejected));
      // A dialog's result starts at 0, which is also Rejected, so it is the hidden window that
      // proves Escape closed it.
      QVERIFY(!b.isVisible());
    }
    {
      wui::ReviewWindow r(nullptr, "Your film", Footage{}, testing::SampleState(), std::nullopt, brief, "A note.",
                          "Confirm");
      r.show();
      QTest::keyClick(&r, Qt::Key_Escape);
      // This window tells its caller what was chosen through Outcome(), so the text is compared
      // instead of the dialog result.
      QCOMPARE(r.Outcome(), std::string("back"));
      QVERIFY(!r.isVisible());
    }
    {
      // The callback would report success if it were called; the flag shows that Escape never
      // reached it, apart from what Confirmed() says.
      bool submitted = false;
      wui::ConfirmWindow c(nullptr, "your film", [&](const Confirmation&) {
        submitted = true;
        return Error();
      }, "T", {}, {}, {}, "");
      c.show();
      QTest::keyClick(&c, Qt::Key_Escape);
      QCOMPARE(c.result(), int(QDialog::Rejected));
      QVERIFY(!c.Confirmed());
      QVERIFY(!submitted);
    }
    {
      app::ReportWindow w(nullptr, "/tmp");
      w.show();
      // The key goes to the text field, not to the dialog: the field has to let Escape through to
      // its parent for the window to close.
      QTest::keyClick(w.findChild<QWidget*>(QStringLiteral("note")), Qt::Key_Escape);
      QCOMPARE(w.result(), int(QDialog::Rejected));
      // The closed window is only hidden, so its controls can still be found and read.
      Check(&w, {{"openLog", QAccessible::Button, "Open the log folder", ""},
                 {"note", QAccessible::EditableText, "Anything to add? (optional)", ""}});
    }
  }
};

// Supplies main() with a QApplication, which the widgets need. The include below brings in the
// meta-object code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_MAIN(AccessibleTest)
#include "accessible_test.moc"
