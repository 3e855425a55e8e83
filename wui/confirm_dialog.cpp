/*
 * Builds a form from what the service found, lets the user correct it and sends the corrections
 * off the window thread. The constructor makes one row of controls per person, place and question
 * and keeps the pointers beside the service's IDs. confirm() reads those rows back into a
 * Confirmation and starts the submit; watcher_ reports its end to submitted(), which either shows
 * the error and leaves the form open or accepts the dialog. ConfirmDialog runs all this modally
 * and answers with confirmed_.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

#include "wui/dialogs.h"
#include "wui/message_box.h"
#include "wui/widgets.h"

namespace torvan::wui {
namespace {

// The order matters: a place whose IntExt matches none of these keeps index 0, so EXT is the
// fallback, as it is in confirm().
const char* const kIntExt[] = {"EXT", "INT", "INT/EXT"};

// Builds the object names promised in dialogs.h: "person", 0 and "inc" give "person0_inc". Code
// that finds controls by name depends on this pattern.
QString Named(const char* kind, size_t n, const char* part) {
  return QStringLiteral("%1%2_%3").arg(QLatin1String(kind)).arg(n).arg(QLatin1String(part));
}

}  // namespace

ConfirmWindow::ConfirmWindow(QWidget* owner, const std::string& production,
                             SubmitConfirmation submit, const std::string& title,
                             const std::vector<FoundPerson>& people,
                             const std::vector<FoundPlace>& places,
                             const std::vector<FoundQuestion>& questions,
                             const std::string& logline)
    : QDialog(owner), submit_(std::move(submit)) {
  setWindowTitle(QText("Check names and places — " + production));
  setMinimumSize(640, 620);
  auto* column = new QVBoxLayout(this);
  column->addWidget(Heading(QStringLiteral(
      "Torvan has watched the footage. Check who's who and where things happen before it "
      "builds the rough cut.")));

  // Only the middle of the dialog scrolls; the heading and the buttons sit in the outer column and
  // stay in view however many rows there are. With the sideways bar off and the inner widget
  // resizable, rows follow the dialog's width.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  auto* stack = new QVBoxLayout(inner);

  stack->addWidget(new QLabel(QStringLiteral("Working title")));
  title_ = new QLineEdit(QText(title));
  title_->setObjectName(QStringLiteral("title"));
  title_->setMaxLength(160);
  title_->setAccessibleName(QStringLiteral("Working title"));
  stack->addWidget(title_);
  if (!logline.empty()) stack->addWidget(Grey(QText(logline)));

  stack->addWidget(Heading(QStringLiteral("People")));
  stack->addWidget(Grey(QStringLiteral(
      "Untick anyone who shouldn't be named. Correct spellings — Torvan uses these names for "
      "characters, cast and the script.")));
  if (people.empty()) {
    stack->addWidget(Grey(QStringLiteral(
        "Nobody was named on camera. Speakers will be shown as VOICE in the script.")));
  } else {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    for (size_t i = 0; i < people.size(); ++i) {
      const FoundPerson& p = people[i];
      // The initialisers follow the field order of PersonRow. The controls have no parent yet;
      // they get one when addLayout() below hands the grid to the layout of `inner`, which then
      // owns them. people_ only borrows the pointers.
      PersonRow row{p.ID, new QCheckBox, new QLineEdit(QText(p.Name)), new QLineEdit(QText(p.Role))};
      row.inc->setChecked(true);
      row.inc->setObjectName(Named("person", i, "inc"));
      row.name->setObjectName(Named("person", i, "name"));
      row.name->setMaxLength(80);
      row.role->setObjectName(Named("person", i, "role"));
      row.role->setMaxLength(160);
      row.role->setPlaceholderText(QStringLiteral("Who they are"));
      // Exactly "low" adds the prefix, so evidence "Called by name twice" reads "Not sure — Called
      // by name twice"; other confidence values show the evidence alone.
      const QString tip = PlainTip(QText((p.Confidence == "low" ? "Not sure — " : "") + p.Evidence));
      for (QWidget* w : {static_cast<QWidget*>(row.inc), static_cast<QWidget*>(row.name),
                         static_cast<QWidget*>(row.role)}) {
        w->setToolTip(tip);
        w->setAccessibleDescription(PlainTipText(tip));
      }
      NameByPlace(row.inc, "Include person", i);
      NameByPlace(row.name, "Name of person", i);
      NameByPlace(row.role, "Role of person", i);
      const int r = static_cast<int>(i);
      grid->addWidget(row.inc, r, 0);
      grid->addWidget(row.name, r, 1);
      grid->addWidget(row.role, r, 2);
      people_.push_back(row);
    }
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 3);
    stack->addLayout(grid);
  }

  stack->addWidget(Heading(QStringLiteral("Places")));
  if (places.empty()) {
    stack->addWidget(Grey(QStringLiteral("No places were identified.")));
  } else {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    for (size_t i = 0; i < places.size(); ++i) {
      const FoundPlace& p = places[i];
      PlaceRow row{p.ID, new QCheckBox, new QComboBox, new QLineEdit(QText(p.Name))};
      row.inc->setChecked(true);
      row.inc->setObjectName(Named("place", i, "inc"));
      row.ie->setObjectName(Named("place", i, "ie"));
      row.ie->setMaximumWidth(90);
      // Upper-casing lets a lower-case value match the list: "int" becomes "INT" and selects index
      // 1. An empty or unknown value leaves EXT selected.
      const QString wanted = QText(p.IntExt).toUpper();
      int selected = 0;
      for (int k = 0; k < 3; ++k) {
        row.ie->addItem(QString::fromLatin1(kIntExt[k]));
        if (wanted == QLatin1String(kIntExt[k])) selected = k;
      }
      row.ie->setCurrentIndex(selected);
      row.name->setObjectName(Named("place", i, "name"));
      row.name->setMaxLength(120);
      NameByPlace(row.inc, "Include place", i);
      NameByPlace(row.ie, "Interior or exterior of place", i);
      NameByPlace(row.name, "Name of place", i);
      const int r = static_cast<int>(i);
      grid->addWidget(row.inc, r, 0);
      grid->addWidget(row.ie, r, 1);
      grid->addWidget(row.name, r, 2);
      places_.push_back(row);
    }
    grid->setColumnStretch(2, 1);
    stack->addLayout(grid);
  }

  if (!questions.empty()) {
    stack->addWidget(Heading(QStringLiteral("Torvan would like to know")));
    for (size_t i = 0; i < questions.size(); ++i) {
      auto* label = new QLabel(QText(questions[i].Question));
      label->setWordWrap(true);
      // The question is the service's text; without this, QLabel could take tags in it for rich
      // text.
      label->setTextFormat(Qt::PlainText);
      stack->addWidget(label);
      auto* answer = new QLineEdit;
      answer->setObjectName(QStringLiteral("answer%1").arg(i));
      answer->setMaxLength(1000);
      answer->setAccessibleName(QText(questions[i].Question));
      stack->addWidget(answer);
      questions_.push_back({questions[i].ID, answer});
    }
  }

  stack->addWidget(new QLabel(QStringLiteral("Anything else for the edit? (optional)")));
  notes_ = new QPlainTextEdit;
  notes_->setObjectName(QStringLiteral("notes"));
  notes_->setAccessibleName(QStringLiteral("Anything else for the edit? (optional)"));
  // Tab would otherwise be typed into the notes, and keyboard users could not move on to the
  // buttons with it.
  notes_->setTabChangesFocus(true);
  notes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  notes_->setMinimumHeight(60);
  stack->addWidget(notes_);
  stack->addStretch(1);
  scroll->setWidget(inner);
  column->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  auto* later = new QPushButton(QStringLiteral("Later"));
  later->setObjectName(QStringLiteral("later"));
  // Push buttons in a dialog are auto-default, which would let Later take over Enter while it has
  // the focus. With it off, the confirm button stays the default.
  later->setAutoDefault(false);
  confirmBtn_ = new QPushButton(QStringLiteral("Confirm and build the rough cut"));
  confirmBtn_->setObjectName(QStringLiteral("confirm"));
  confirmBtn_->setDefault(true);
  buttons->addWidget(later);
  buttons->addStretch(1);
  buttons->addWidget(confirmBtn_);
  column->addLayout(buttons);

  connect(later, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirmBtn_, &QPushButton::clicked, this, [this] { confirm(); });
  // The watcher signals through the event loop of its own thread, so submitted() runs on the
  // window thread, where it may touch widgets and show boxes.
  connect(&watcher_, &QFutureWatcher<Error>::finished, this, [this] { submitted(); });
}

void ConfirmWindow::confirm() {
  // One confirmation in flight at a time (Enter reaches here even while the
  // button is disabled).
  if (!confirmBtn_->isEnabled() || watcher_.isRunning()) return;

  Confirmation c;
  c.Title = Trimmed(title_->text());
  c.Notes = Trimmed(notes_->toPlainText());
  for (const PersonRow& row : people_) {
    const std::string name = Trimmed(row.name->text());
    // Only ticked people need a name. An unticked row may be blank and is still sent, with include
    // false. A failed check returns before anything is submitted and drops the half-filled `c`;
    // the user's text stays in the controls.
    if (row.inc->isChecked() && name.empty()) {
      ShowBox(this, BoxIcon::Information, QStringLiteral("Names"),
              QStringLiteral("Give every ticked person a name, or untick them."));
      return;
    }
    c.People.push_back({{"id", row.ID},
                        {"include", row.inc->isChecked()},
                        {"name", name},
                        {"role", Trimmed(row.role->text())}});
  }
  for (const PlaceRow& row : places_) {
    // A combo box without a selection has index -1 and an empty text, so EXT is sent in its place.
    const std::string ie = row.ie->currentIndex() >= 0 ? U(row.ie->currentText()) : "EXT";
    c.Locations.push_back({{"id", row.ID},
                           {"include", row.inc->isChecked()},
                           {"name", Trimmed(row.name->text())},
                           {"int_ext", ie}});
  }
  for (const QuestionRow& row : questions_) {
    std::string answer = Trimmed(row.answer->text());
    // Blank answers are left out, so a question missing from Answers was not answered.
    if (!answer.empty()) c.Answers[row.ID] = std::move(answer);
  }

  confirmBtn_->setEnabled(false);
  // The submit runs on a pool thread and keeps its own copy of the operation,
  // so closing the dialog meanwhile ("Later") leaves it to finish unobserved.
  watcher_.setFuture(QtConcurrent::run([submit = submit_, c = std::move(c)]() -> Error {
    // A std::exception that escaped would come out of watcher_.result() in submitted(), inside a
    // Qt slot. Turned into an Error, it takes the same route as an ordinary failure and the user
    // can try again.
    try {
      return submit(c);
    } catch (const std::exception& e) {
      return FromException(e);
    }
  }));
}

void ConfirmWindow::submitted() {
  // Done before the outcome is looked at, because confirm() refuses to run while the button is
  // disabled and a failed submit must be repeatable.
  confirmBtn_->setEnabled(true);
  // The future has finished by now, so result() returns without blocking the window.
  const Error err = watcher_.result();
  if (err) {
    ShowBox(this, BoxIcon::Warning, QStringLiteral("Confirm"), QText(err.Message()));
    return;
  }
  // Set only here, after a submit without error; accept() then ends the exec() in ConfirmDialog,
  // which reads the flag.
  confirmed_ = true;
  accept();
}

bool ConfirmDialog(QWidget* owner, const std::string& production, SubmitConfirmation submit,
                   const std::string& title, const std::string& logline,
                   const std::vector<FoundPerson>& people,
                   const std::vector<FoundPlace>& places,
                   const std::vector<FoundQuestion>& questions) {
  // Covers building the form as well as running it: a std::exception from either is shown in a box
  // and counts as not confirmed.
  try {
    ConfirmWindow window(owner, production, std::move(submit), title, people, places, questions,
                         logline);
    window.exec();
    return window.Confirmed();
  } catch (const std::exception& e) {
    ShowBox(owner, BoxIcon::Error, QStringLiteral("Check names"), QText(e.what()));
    return false;
  }
}

}  // namespace torvan::wui
