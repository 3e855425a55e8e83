// The small dialog that asks for a note before a failed rough cut is
// reported. Object names: "note", "send", "cancel", and "openLog" when there
// is a log folder to open.
#pragma once

#include <QDialog>

#include <filesystem>
#include <optional>
#include <string>

class QPlainTextEdit;

namespace torvan::app {

class ReportWindow final : public QDialog {
 public:
  // `logFolder`: where the diagnostics log is; empty: no button for it.
  explicit ReportWindow(QWidget* owner, const std::filesystem::path& logFolder = {});
  // The note as typed (possibly empty).
  std::string Note() const;

 private:
  QPlainTextEdit* note_;
};

// Shows the dialog modally over `owner`: the note when "Send" was pressed,
// none when it was cancelled or closed.
std::optional<std::string> AskReportNote(QWidget* owner, const std::filesystem::path& logFolder = {});

}  // namespace torvan::app
