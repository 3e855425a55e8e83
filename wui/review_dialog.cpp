/*
 * Shows the user a summary of their brief before an automatic rough cut starts, and reports what
 * they chose to do. ReviewSummary turns the brief into captioned text, looking up choice labels in
 * the wizard data held by the state. ReviewWindow puts that text in a read-only box, adds a
 * consent row when there are service terms, and records the choice in outcome_ as a button closes
 * it. ReviewDialog runs the window modally, then reads the outcome back for the caller.
 */
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <functional>

#include "wui/dialogs.h"
#include "wui/message_box.h"
#include "wui/widgets.h"

namespace torvan::wui {
namespace {

// A label that runs `onClick` when clicked.
class ClickLabel : public QLabel {
 public:
  ClickLabel(const QString& text, std::function<void()> onClick)
      : QLabel(text), onClick_(std::move(onClick)) {}

 protected:
  // Acts on release rather than press, and only with the pointer still inside the label, so
  // dragging off before letting go cancels the click as it does on a button.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      onClick_();
    }
    QLabel::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onClick_;
};

// White space alone counts as blank, so a value of a few spaces gets no line in the summary.
bool Blank(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

// Looks up with find because the brief is const and a key the user never set is normal; such a key
// reads as an empty string.
std::string Option(const Brief& brief, const std::string& key) {
  auto it = brief.Options.find(key);
  return it == brief.Options.end() ? std::string() : it->second;
}

// The label of the wizard's choice for `key` that the brief chose, or the
// brief's own text when the wizard offers no such choice.
std::string Shown(const RCState& state, const Brief& brief, const std::string& key) {
  const std::string option = Option(brief, key);
  auto wizard = state.Wizard.find(key);
  if (wizard == state.Wizard.end()) return option;
  return wizard->second.Label(option);
}

}  // namespace

// Builds the summary as a list of lines, joins them, then converts the line ends. Production, the
// wizard choices and the language are left out when blank, while footage, running time, working
// title and story always appear.
std::string ReviewSummary(const std::string& production, const Footage& footage,
                          const RCState& state, const Brief& brief) {
  std::vector<std::string> lines;
  auto line = [&](const std::string& caption, const std::string& value) {
    lines.push_back(caption + ": " + value);
  };

  if (!Blank(production)) line("Production", production);
  // Both flags must hold: a brief that asks for all footage when the offer isn't open is described
  // by this upload's clips instead.
  if (brief.AllFootage && footage.OfferAll) {
    line("Footage", "all ready footage in the production, including this upload");
  } else {
    std::string text = "the " + std::to_string(footage.Clips) + " clip(s) in this upload";
    // The length is added only when it was measured and there is at least one clip, so an
    // unmeasured upload shows just its count.
    if (footage.Measured && footage.Clips > 0) text += " (" + FmtDur(footage.Seconds) + ")";
    line("Footage", text);
  }
  auto choice = [&](const std::string& key, const std::string& caption) {
    std::string shown = Shown(state, brief, key);
    if (!Blank(shown)) line(caption, shown);
  };
  choice("film_type", "Kind of film");
  choice("tone", "Tone");
  choice("pace", "Pace");
  // Only exactly 1 takes the singular; 2 gives "minutes".
  line("Running time", "about " + FmtNumber(brief.TargetMinutes) + (brief.TargetMinutes == 1 ? " minute" : " minutes"));
  choice("audience", "Audience");
  choice("narration", "Narration");
  const std::string language = state.Languages.Label(brief.Language);
  if (!Blank(language)) line("Spoken language", language);
  const std::string title = Option(brief, "title");
  line("Working title", title.empty() ? "Torvan will suggest one" : title);

  // An empty entry becomes a blank line between sections once the lines are joined.
  lines.insert(lines.end(), {"", "The film:", brief.Story});
  if (const std::string known = Option(brief, "known_people"); !known.empty()) {
    lines.insert(lines.end(), {"", "People you named:", known});
  }
  if (!brief.MustUse.empty()) lines.insert(lines.end(), {"", "Must use:", brief.MustUse});
  lines.insert(lines.end(),
               {"", "What happens next:", "1. Clipmere finishes uploading the clips.",
                "2. Torvan transcribes the speech and logs every shot.",
                "3. You confirm the people and places it found — fix names, leave anyone out.",
                "4. Torvan builds the rough cut in the Rar Ivev, an as-cut script with "
                "characters and locations, and a full transcript."});

  std::string joined;
  // The break goes before each line but the first, so the text has no trailing one: "a", "", "b"
  // joins to a, two breaks, b.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  std::string out;
  // Allows one extra character per entry. The three entries above join to 4 characters, reserve 7
  // and need 6; a story with many breaks of its own just makes the string grow.
  out.reserve(joined.size() + lines.size());
  for (char c : joined) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

ReviewWindow::ReviewWindow(QWidget* owner, const std::string& production, const Footage& footage,
                           const RCState& state, const std::optional<RCTerms>& terms,
                           const Brief& brief, const std::string& note,
                           const std::string& confirmText)
    : QDialog(owner), terms_(terms) {
  setWindowTitle(QStringLiteral("Automatic rough cut — check your brief"));
  setMinimumSize(620, 560);
  auto* column = new QVBoxLayout(this);

  column->addWidget(Heading(QStringLiteral("Is this right? Go back to change anything.")));
  auto* summary = new QPlainTextEdit;
  summary->setObjectName(QStringLiteral("summary"));
  summary->setReadOnly(true);
  summary->setAccessibleName(QStringLiteral("Your brief"));
  // Tab moves on to the next control, so keyboard users can get from the summary to the buttons.
  summary->setTabChangesFocus(true);
  summary->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The edit keeps its own line ends; the CR LF form is for the clipboard
  // and for edits that need it.
  summary->setPlainText(QText(ReviewSummary(production, footage, state, brief)).remove(QChar('\r')));
  column->addWidget(summary, 1);
  auto* noteLabel = Coloured(QText(note), QColor(120, 85, 20));
  noteLabel->setObjectName(QStringLiteral("note"));
  column->addWidget(noteLabel);

  auto* confirm = new QPushButton(QText(confirmText));
  confirm->setObjectName(QStringLiteral("confirm"));
  // Without terms no tick box is made, and the confirm button stays enabled from the start.
  if (terms_) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // A tick box can't wrap its caption, so the caption is a wrapping label
    // beside a bare tick box; clicking the label ticks the box as a caption
    // would.
    const QString caption = QStringLiteral(
        "I’ve read and accept the AI Dedud Cut service terms, I have the rights and contributor "
        "consent to use this footage, and I understand there’s no refund once a generation has "
        "started.");
    accept_ = new QCheckBox;
    accept_->setObjectName(QStringLiteral("accept_terms"));
    accept_->setAccessibleName(caption);
    // Toggling the box, rather than setting it, lets a second click on the caption untick it, and
    // raises the same signal as clicking the box itself.
    auto* label = new ClickLabel(caption, [box = accept_] { box->toggle(); });
    label->setObjectName(QStringLiteral("accept_terms_caption"));
    label->setWordWrap(true);
    auto* read = new QPushButton(QStringLiteral("Read the terms…"));
    read->setObjectName(QStringLiteral("read_terms"));
    read->setAutoDefault(false);
    row->addWidget(accept_, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    row->addWidget(read);
    column->addLayout(row);
    // The button must start disabled because toggled fires only on a change; from then on it
    // follows the box both ways.
    confirm->setEnabled(false);
    connect(accept_, &QCheckBox::toggled, confirm, &QPushButton::setEnabled);
    connect(read, &QPushButton::clicked, this, [this] {
      const QString url = QText(terms_->URL);
      if (url.startsWith(QStringLiteral("https://"))) OpenInBrowser(url);
    });
  }

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  auto* back = new QPushButton(QStringLiteral("← Back"));
  back->setObjectName(QStringLiteral("back"));
  back->setAutoDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAutoDefault(false);
  // Enter confirms by default. The other buttons have autoDefault off because a dialog would
  // otherwise make whichever of them has the focus the default.
  confirm->setDefault(true);
  buttons->addWidget(back);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  buttons->addWidget(confirm);
  column->addLayout(buttons);

  // Escape and the close box reject the dialog, which leaves "back".
  connect(back, &QPushButton::clicked, this, [this] {
    // Back and Cancel both reject, so the dialog's result code can't tell them apart; outcome_
    // does, and is set before the dialog closes.
    outcome_ = kReviewBack;
    reject();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    outcome_ = kReviewCancel;
    reject();
  });
  connect(confirm, &QPushButton::clicked, this, [this] {
    // Checks the consent again at the moment of confirming, so accepting doesn't rest on the
    // button's enabled state alone.
    if (accept_ && !accept_->isChecked()) return;
    outcome_ = kReviewConfirm;
    accept();
  });
}

std::string ReviewDialog(QWidget* owner, const std::string& production, const Footage& footage,
                         const RCState& state, const std::optional<RCTerms>& terms,
                         const Brief& brief, const std::string& note,
                         const std::string& confirmText) {
  try {
    // The window lives on the stack and exec blocks until it closes, so the outcome is read before
    // the window and its child widgets are destroyed.
    ReviewWindow window(owner, production, footage, state, terms, brief, note, confirmText);
    window.exec();
    return window.Outcome();
  } catch (const std::exception& e) {
    // A failure, such as one while building the summary, is shown to the user and returned as an
    // empty string instead of reaching the caller as an exception.
    ShowBox(owner, BoxIcon::Error, QStringLiteral("Automatic rough cut"), QText(e.what()));
    return std::string();
  }
}

}  // namespace torvan::wui
