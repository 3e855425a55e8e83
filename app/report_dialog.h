// The small dialog that asks for a note before a failed rough cut is
// reported. Object names: "note", "send", "cancel".
#pragma once

#include <QDialog>

#include <optional>
#include <string>

class QPlainTextEdit;

namespace torvan::app {

class ReportWindow final : public QDialog {
 public:
  explicit ReportWindow(QWidget* owner);
  // The note as typed (possibly empty).
  std::string Note() const;

 private:
  QPlainTextEdit* note_;
};

// Shows the dialog modally over `owner`: the note when "Send" was pressed,
// none when it was cancelled or closed.
std::optional<std::string> AskReportNote(QWidget* owner);

}  // namespace torvan::app
