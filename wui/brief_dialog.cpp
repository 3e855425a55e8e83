/*
 * Builds the form for an automatic rough cut's brief and, on Next, checks the input and writes it
 * back to the caller's Brief. BriefDialog creates a BriefWindow, runs it modally and returns true
 * only if it was accepted. The constructor fills the widgets from the Brief and the choices in the
 * state, and keeps the combo boxes in choices_ so that next() can read them back in one loop.
 * next() stops at the first failed check, before any of its writes to the Brief.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <exception>

#include "wui/dialogs.h"
#include "wui/message_box.h"
#include "wui/widgets.h"

namespace torvan::wui {
namespace {

// The key is used in three places: to find the choices in the state's Wizard, to name the option
// in the Brief, and as the object name of the combo box.
struct ChoiceField {
  const char* key;
  const char* label;
  const char* fallback;  // selected when the brief's key is not offered
};

// The order here is the order of the rows on screen. The size must match the entries: a larger one
// would leave null pointers that the constructor goes on to use. running_minutes is special, since
// its value lives in TargetMinutes and not in Options.
constexpr std::array<ChoiceField, 6> kChoiceFields = {{
    {"film_type", "Kind of film", "observational"},
    {"tone", "Tone", "warm"},
    {"pace", "Pace", "balanced"},
    {"running_minutes", "Running time", "5"},
    {"audience", "Audience", "general"},
    {"narration", "Narration", "none"},
}};

// Compared with CodePoints(), not QString::size(), which counts a character outside the basic
// plane as two. The story is measured after trimming, the other two as typed. The three maximums
// are also written out in the message in next(), so change them together.
constexpr qsizetype kStoryMin = 20;
constexpr qsizetype kStoryMax = 6000;
constexpr qsizetype kMustUseMax = 3000;
constexpr qsizetype kKnownMax = 1500;
// Used when no usable running time was selected, for instance because the state offers none.
constexpr double kDefaultMinutes = 5;

// Fills `box` with the labels of `choices` (keys as item data) and selects
// the choice with `key`, else the one with `fallback`, else the first.
void FillChoices(QComboBox* box, const Choices& choices, const std::string& key,
                 const std::string& fallback) {
  for (const auto& c : choices) box->addItem(QText(c.Label), QText(c.Key));
  int at = choices.Index(key);
  // With "3" and "10" on offer, the key "6" and the fallback "5" are both missing, so index 0
  // selects "3". An empty list leaves the box at -1, which next() takes as no selection.
  if (at < 0) at = choices.Index(fallback);
  if (at < 0 && !choices.empty()) at = 0;
  box->setCurrentIndex(at);
}

std::string Option(const Brief& brief, const std::string& key) {
  // An absent option and an empty one look the same to the caller. find() is needed because
  // operator[] does not work on a const map.
  auto it = brief.Options.find(key);
  return it == brief.Options.end() ? std::string() : it->second;
}

QPlainTextEdit* TextBox(const std::string& text, int minHeight, const char* name) {
  auto* box = new QPlainTextEdit(QText(text));
  box->setObjectName(QString::fromLatin1(name));
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setMinimumHeight(minHeight);
  box->setTabChangesFocus(true);  // Tab moves on, as in every other field
  return box;
}

}  // namespace

// The duration is added only for measured clips, and a Limit of 0 adds no upper bound.
std::string BriefFootageText(const Footage& footage) {
  std::string text = std::to_string(footage.Clips) + " clip(s) in this upload";
  if (footage.Clips > 0 && footage.Measured) text += ", " + FmtDur(footage.Seconds) + " of footage";
  if (footage.Limit > 0) text += " (up to " + FmtDur(footage.Limit) + ")";
  return text;
}

BriefWindow::BriefWindow(QWidget* owner, const std::string& production, const Footage& footage,
                         const RCState& state, Brief& brief)
    : QDialog(owner), footage_(footage), brief_(brief) {
  // Takes effect at once, even if the user then cancels. next() writes the same value when nothing
  // is offered.
  if (!footage.OfferAll) brief_.AllFootage = true;

  setWindowTitle(QStringLiteral("Automatic rough cut — your brief"));
  setMinimumSize(640, 640);
  auto* column = new QVBoxLayout(this);

  column->addWidget(Heading(QText("“" + production + "” · " + BriefFootageText(footage))));
  if (!footage.Notes.empty()) {
    // The footage check, as the main window sums it up above its button.
    auto* notes = Coloured(QText("Footage check: " + footage.Notes), QColor(160, 120, 40));
    notes->setObjectName(QStringLiteral("footage_notes"));
    notes->setAccessibleName(notes->text());
    column->addWidget(notes);
  }
  column->addWidget(Grey(QStringLiteral(
      "Torvan listens to and watches every clip, then cuts a film to this brief. Before it "
      "builds the cut you'll check the people and places it found.")));

  // The grid has no parent yet; its widgets become children of the dialog when the grid is added
  // to the column below.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  for (const auto& field : kChoiceFields) {
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(field.key));
    // Wrapping the literal in std::string makes this compare characters instead of pointers. The
    // minutes are formatted to match a key, as 7.5 must become "7.5"; any other text falls to the
    // fallback.
    std::string selected = field.key == std::string("running_minutes")
                               ? FmtNumber(brief.TargetMinutes)
                               : Option(brief, field.key);
    auto wizard = state.Wizard.find(field.key);
    FillChoices(box, wizard == state.Wizard.end() ? Choices{} : wizard->second, selected,
                field.fallback);
    grid->addWidget(new QLabel(QString::fromUtf8(field.label)), row, 0);
    box->setAccessibleName(QString::fromUtf8(field.label));
    grid->addWidget(box, row, 1);
    choices_.emplace_back(field.key, box);
    ++row;
  }
  language_ = new QComboBox;
  language_->setObjectName(QStringLiteral("language"));
  FillChoices(language_, state.Languages, brief.Language, "en");
  grid->addWidget(new QLabel(QStringLiteral("Spoken language")), row, 0);
  language_->setAccessibleName(QStringLiteral("Spoken language"));
  grid->addWidget(language_, row++, 1);
  title_ = new QLineEdit(QText(Option(brief, "title")));
  title_->setObjectName(QStringLiteral("title"));
  // Also cuts a longer title taken from the brief, so next() needs no length check for it.
  title_->setMaxLength(160);
  title_->setPlaceholderText(QStringLiteral("Optional — Torvan suggests one if left empty"));
  grid->addWidget(new QLabel(QStringLiteral("Working title")), row, 0);
  title_->setAccessibleName(QStringLiteral("Working title"));
  grid->addWidget(title_, row++, 1);
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);

  auto* storyLabel =
      new QLabel(QStringLiteral("What is the film about? What should it say, and how should it feel?"));
  storyLabel->setWordWrap(true);
  column->addWidget(storyLabel);
  story_ = TextBox(brief.Story, 90, "story");
  story_->setAccessibleName(storyLabel->text());
  column->addWidget(story_, 2);
  auto* knownLabel = new QLabel(QStringLiteral(
      "People you already know (optional) — names and who they are, e.g. “Nora Vell, hammer "
      "thrower”"));
  knownLabel->setWordWrap(true);
  column->addWidget(knownLabel);
  known_ = TextBox(Option(brief, "known_people"), 50, "known_people");
  known_->setAccessibleName(QStringLiteral("People you already know (optional)"));
  column->addWidget(known_, 1);
  column->addWidget(new QLabel(QStringLiteral("Moments or lines that must be in it (optional)")));
  mustUse_ = TextBox(brief.MustUse, 50, "must_use");
  mustUse_->setAccessibleName(QStringLiteral("Moments or lines that must be in it (optional)"));
  column->addWidget(mustUse_, 1);

  allFootage_ = new QCheckBox(QStringLiteral(
      "Also use footage already in this production, not just the clips in this upload"));
  allFootage_->setObjectName(QStringLiteral("all_footage"));
  allFootage_->setChecked(brief_.AllFootage);
  // Hidden but still checked when the choice is not offered, which is why next() looks at OfferAll
  // as well.
  allFootage_->setVisible(footage.OfferAll);
  column->addWidget(allFootage_);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  // Push buttons in a dialog are auto-default, so without this a focused Cancel would take Enter
  // away from Next.
  cancel->setAutoDefault(false);
  auto* next = new QPushButton(QStringLiteral("Next — review"));
  next->setObjectName(QStringLiteral("next"));
  next->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(next);
  column->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The this-> is needed: a plain next here would name the local button, not the method.
  connect(next, &QPushButton::clicked, this, [this] { this->next(); });
}

// Each failed check shows one box and returns, leaving the dialog open with its input and the
// Brief as it was.
void BriefWindow::next() {
  const QString story = story_->toPlainText().trimmed();
  const QString mustUse = mustUse_->toPlainText();
  const QString known = known_->toPlainText();
  if (CodePoints(story) < kStoryMin) {
    ShowBox(this, BoxIcon::Information, QStringLiteral("Your brief"),
            QStringLiteral("Describe the film in at least a sentence or two."));
    return;
  }
  if (CodePoints(story) > kStoryMax || CodePoints(mustUse) > kMustUseMax ||
      CodePoints(known) > kKnownMax) {
    ShowBox(this, BoxIcon::Information, QStringLiteral("Your brief"),
            QStringLiteral("That's a little long — keep the description under 6,000 characters, "
                           "must-use notes under 3,000 and known people under 1,500."));
    return;
  }

  // Starts empty and replaces the Brief's options as a whole, so an old option with no field in
  // this form does not survive. Boxes without a selection add no key.
  std::map<std::string, std::string> options;
  for (const auto& [key, box] : choices_) {
    if (box->currentIndex() >= 0) options[key] = U(box->currentData().toString());
  }
  double minutes = 0;
  if (auto it = options.find("running_minutes"); it != options.end()) {
    bool ok = false;
    minutes = QString::fromStdString(it->second).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(minutes)) minutes = 0;
    // The running time is passed on in TargetMinutes, so it must not stay among the options as
    // well.
    options.erase(it);
  }
  if (!(minutes > 0)) minutes = kDefaultMinutes;

  const bool topUp = footage_.OfferAll && allFootage_->isChecked();
  // The clips must cover 60 percent of the film: 5 minutes need 60 * 5 * 0.6 = 180 seconds, so 179
  // is refused and 180 passes. With top-up the rest of the production can fill the gap, and
  // without a measurement there is nothing to compare.
  if (!topUp && footage_.Measured && footage_.Clips > 0 &&
      footage_.Seconds < 60 * minutes * 0.6) {
    ShowBox(this, BoxIcon::Information, QStringLiteral("Running time"),
            QText("These clips run " + FmtDur(footage_.Seconds) + " — too little for a " +
              FmtNumber(minutes) +
              "-minute film. Choose a shorter running time or add more clips."));
    return;
  }

  options["title"] = Trimmed(title_->text());
  options["known_people"] = Trimmed(known);
  brief_.Story = U(story);
  brief_.MustUse = Trimmed(mustUse);
  brief_.TargetMinutes = minutes;
  // With no languages on offer, the Brief keeps the one it came with.
  if (language_->currentIndex() >= 0) brief_.Language = U(language_->currentData().toString());
  brief_.Options = std::move(options);
  brief_.AllFootage = topUp || !footage_.OfferAll;
  accept();
}

bool BriefDialog(QWidget* owner, const std::string& production, const Footage& footage,
                 const RCState& state, Brief& brief) {
  // An exception ends the window before the box is shown, so the box belongs to the owner. The
  // caller gets false, just as after a cancel.
  try {
    BriefWindow window(owner, production, footage, state, brief);
    return window.exec() == QDialog::Accepted;
  } catch (const std::exception& e) {
    ShowBox(owner, BoxIcon::Error, QStringLiteral("Automatic rough cut"), QText(e.what()));
    return false;
  }
}

}  // namespace torvan::wui
