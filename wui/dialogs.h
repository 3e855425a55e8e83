// The three dialogs of the rough cut: the brief, the review of the brief, and
// the check of the names and places that the service found. Each free
// function shows its dialog modally; the window classes are public so that
// tests and the pictures tool can drive them without a modal loop. Controls
// carry object names (listed with each class) for the same reason.
#pragma once

#include <QDialog>
#include <QFutureWatcher>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/store/automation.h"
#include "core/base/error.h"
#include "core/footage/summary.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace torvan::wui {

// ---- Brief -----------------------------------------------------------------

// Shows the brief dialog over `owner`. True when the user pressed
// "Next — review" and the brief passed every check; the brief is then
// rewritten from the dialog. False for Cancel, Escape or the close box, with
// the brief unchanged, except that AllFootage becomes true when the footage
// offers no choice (OfferAll false).
bool BriefDialog(QWidget* owner, const std::string& production, const Footage& footage,
                 const RCState& state, Brief& brief);

// Object names: the six choice lists by their keys ("film_type", "tone",
// "pace", "running_minutes", "audience", "narration"), "language", "title",
// "story", "known_people", "must_use", "all_footage", "cancel", "next".
class BriefWindow : public QDialog {
 public:
  BriefWindow(QWidget* owner, const std::string& production, const Footage& footage,
              const RCState& state, Brief& brief);

 private:
  void next();

  Footage footage_;
  Brief& brief_;
  std::vector<std::pair<std::string, QComboBox*>> choices_;
  QComboBox* language_;
  QLineEdit* title_;
  QPlainTextEdit* story_;
  QPlainTextEdit* known_;
  QPlainTextEdit* mustUse_;
  QCheckBox* allFootage_;
};

// The first line of the brief dialog after the production name: the footage
// text ("3 clip(s) in this upload, 12:30 of footage (up to 30:00)").
std::string BriefFootageText(const Footage& footage);

// ---- Review ----------------------------------------------------------------

inline constexpr const char* kReviewConfirm = "confirm";
inline constexpr const char* kReviewBack = "back";
inline constexpr const char* kReviewCancel = "cancel";

// Shows the review of `brief`; answers "confirm", "back" or "cancel" (the
// empty text when the dialog could not be shown). With terms, the user must
// tick their acceptance before confirming.
std::string ReviewDialog(QWidget* owner, const std::string& production, const Footage& footage,
                         const RCState& state, const std::optional<RCTerms>& terms,
                         const Brief& brief, const std::string& note,
                         const std::string& confirmText);

// The read-only summary of a brief as the review shows it, lines ended by
// CR LF (line feeds inside the brief's own texts included).
std::string ReviewSummary(const std::string& production, const Footage& footage,
                          const RCState& state, const Brief& brief);

// Object names: "summary", "note", "accept_terms", "read_terms", "back",
// "cancel", "confirm".
class ReviewWindow : public QDialog {
 public:
  ReviewWindow(QWidget* owner, const std::string& production, const Footage& footage,
               const RCState& state, const std::optional<RCTerms>& terms, const Brief& brief,
               const std::string& note, const std::string& confirmText);

  // "back" until a button says otherwise (so the close box gives "back").
  const std::string& Outcome() const { return outcome_; }

 private:
  std::optional<RCTerms> terms_;
  QCheckBox* accept_ = nullptr;
  std::string outcome_ = kReviewBack;
};

// ---- Names and places ------------------------------------------------------

// Sends the user's answers; an error keeps the dialog open for another try.
// Called on a background thread.
using SubmitConfirmation = std::function<Error(const Confirmation&)>;

// Shows what the service found and lets the user correct it. True only when
// `submit` succeeded; false for "Later", Escape, the close box, or a dialog
// that could not be shown.
bool ConfirmDialog(QWidget* owner, const std::string& production, SubmitConfirmation submit,
                   const std::string& title, const std::string& logline,
                   const std::vector<FoundPerson>& people,
                   const std::vector<FoundPlace>& places,
                   const std::vector<FoundQuestion>& questions);

// Object names: "title"; per person n (from 0) "person<n>_inc",
// "person<n>_name", "person<n>_role"; per place "place<n>_inc", "place<n>_ie",
// "place<n>_name"; per question "answer<n>"; "notes", "later", "confirm".
class ConfirmWindow : public QDialog {
 public:
  ConfirmWindow(QWidget* owner, const std::string& production, SubmitConfirmation submit,
                const std::string& title, const std::vector<FoundPerson>& people,
                const std::vector<FoundPlace>& places,
                const std::vector<FoundQuestion>& questions, const std::string& logline);

  // True once a submit has succeeded.
  bool Confirmed() const { return confirmed_; }

 private:
  struct PersonRow {
    std::string ID;
    QCheckBox* inc;
    QLineEdit* name;
    QLineEdit* role;
  };
  struct PlaceRow {
    std::string ID;
    QCheckBox* inc;
    QComboBox* ie;
    QLineEdit* name;
  };
  struct QuestionRow {
    std::string ID;
    QLineEdit* answer;
  };

  void confirm();
  void submitted();

  SubmitConfirmation submit_;
  QLineEdit* title_;
  std::vector<PersonRow> people_;
  std::vector<PlaceRow> places_;
  std::vector<QuestionRow> questions_;
  QPlainTextEdit* notes_;
  QPushButton* confirmBtn_;
  QFutureWatcher<Error> watcher_;  // a closed dialog drops the outcome of its submit
  bool confirmed_ = false;
};

}  // namespace torvan::wui
