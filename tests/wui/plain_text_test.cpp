// Text from the service, the system or the user is shown as it stands: never
// taken for markup (which could pull images from a network share).
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "support/rendered_text.h"
#include "wui/dialogs.h"
#include "wui/fixtures.h"
#include "wui/message_box.h"

using namespace torvan;
using torvan::testing::Child;

namespace {

// Tags would vanish if this were rendered as rich text, and the bare ampersand would show up as an
// entity if it were escaped without being rendered.
const QString kMarkup = QStringLiteral("<img src=\"file://host/share/x.png\"><b>Bold</b> & <i>co</i>");

using torvan::testing::Rendered;

// The label of `root` whose text shows `wanted` as it stands, if any.
QLabel* ShowingAsItStands(QWidget& root, const QString& wanted) {
  // Compares what the user would see, given the label's text format, instead of the raw text(). A
  // label may thus pass by being plain or by escaping.
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (Rendered(label->text(), label->textFormat()) == wanted) return label;
  }
  return nullptr;
}

}  // namespace

class PlainTextTest : public QObject {
  Q_OBJECT

 private slots:
  void namesDialogShowsLoglineAndEvidenceAsTheyStand() {
    std::vector<FoundPerson> people = {{"p1", "Nora", "Coach", kMarkup.toStdString(), "high", {}},
                                       {"p2", "Sam", "", kMarkup.toStdString(), "low", {}}};
    wui::ConfirmWindow w(nullptr, kMarkup.toStdString(), [](const Confirmation&) { return Error(); },
                         "Title", people, {}, {{"q1", kMarkup.toStdString()}}, kMarkup.toStdString());
    // The logline and the question.
    int shown = 0;
    for (QLabel* label : w.findChildren<QLabel*>()) {
      if (Rendered(label->text(), label->textFormat()) == kMarkup) ++shown;
    }
    // The production is markup as well, yet only two labels may equal it exactly; a lower count
    // means a text was altered on its way to the screen.
    QCOMPARE(shown, 2);
    // Tool tips have no plain mode: what Qt renders of them is the evidence.
    auto rendered = [](QWidget* widget) { return Rendered(widget->toolTip(), Qt::AutoText); };
    QCOMPARE(rendered(Child<QCheckBox>(w, "person0_inc")), kMarkup);
    QCOMPARE(rendered(Child<QLineEdit>(w, "person0_name")), kMarkup);
    // The second person has low confidence, so the prefix stands in front of the unaltered
    // evidence.
    QCOMPARE(rendered(Child<QLineEdit>(w, "person1_role")), QStringLiteral("Not sure — ") + kMarkup);
  }

  void reviewNoteShowsTheOrderReferenceAsItStands() {
    const std::string note = "Included in your rough cut (order " + kMarkup.toStdString() + ")";
    wui::ReviewWindow w(nullptr, kMarkup.toStdString(), Footage{}, testing::SampleState(), std::nullopt,
                        testing::DefaultBrief(), note, "Confirm and make my rough cut");
    // The label that renders the note exactly has to be the very one named "note", not some other
    // label with the same text.
    QVERIFY(ShowingAsItStands(w, QString::fromStdString(note)) == Child<QLabel>(w, "note"));
  }

  void briefHeadingShowsTheProductionAsItStands() {
    Brief brief = testing::DefaultBrief();
    wui::BriefWindow w(nullptr, kMarkup.toStdString(), Footage{3, 120, false, false, 0}, testing::SampleState(),
                       brief);
    bool found = false;
    for (QLabel* label : w.findChildren<QLabel*>()) {
      // Only the start is compared, since the heading goes on with the clip count after the
      // closing quote.
      found = found || Rendered(label->text(), label->textFormat()).startsWith(QStringLiteral("“") + kMarkup + "”");
    }
    QVERIFY(found);
  }

  void messageBoxShowsErrorTextAsItStands() {
    QString seen;
    // Must be queued before ShowBox, which does not return until its box is closed. The timer
    // fires inside the box's own event loop, when the box is the active modal widget, and accept()
    // ends that loop.
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      seen = Rendered(box->text(), box->textFormat());
      box->accept();
    });
    wui::ShowBox(nullptr, wui::BoxIcon::Error, QStringLiteral("Torvan Dedud Cut"), kMarkup);
    QCOMPARE(seen, kMarkup);
  }
};

QTEST_MAIN(PlainTextTest)
#include "plain_text_test.moc"
