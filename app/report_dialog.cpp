/*
 * Asks the user for an optional note to go with a problem report, in a modal dialog that can also
 * open the log folder. AskReportNote runs the dialog and turns its outcome into a value; sending
 * the report is left to the caller.
 */
#include "app/report_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell.h"
#include "core/base/paths.h"

namespace torvan::app {
namespace {

// Shows the diagnostics log's folder, for the user to attach its files when
// Torvan asks what happened.
QPushButton* LogFolderButton(const std::filesystem::path& folder) {
  auto* button = new QPushButton(QStringLiteral("Open the log folder"));
  button->setObjectName(QStringLiteral("openLog"));
  button->setAccessibleName(QStringLiteral("Open the log folder"));
  // Buttons in a QDialog are auto-default, so Enter could otherwise press this one in place of
  // Send.
  button->setAutoDefault(false);
  // The folder is captured by value because the click comes long after this function has returned.
  // The result of opening it is dropped.
  QObject::connect(button, &QPushButton::clicked, [folder] { (void)OpenFolder(PathText(folder)); });
  return button;
}

}  // namespace

ReportWindow::ReportWindow(QWidget* owner, const std::filesystem::path& logFolder) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Send report to Torvan"));
  setAccessibleName(QStringLiteral("Send report to Torvan"));
  setMinimumSize(460, 240);
  auto* column = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral(
      "Torvan will look at what went wrong and restore your rough cut at no charge. Anything to add? (optional)"));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  column->addWidget(label);
  note_ = new QPlainTextEdit;
  note_->setObjectName(QStringLiteral("note"));
  note_->setAccessibleName(QStringLiteral("Anything to add? (optional)"));
  note_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to the buttons instead of typing a tab into the note, which keeps the dialog
  // usable from the keyboard.
  note_->setTabChangesFocus(true);
  column->addWidget(note_, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  // An empty folder path leaves the button out.
  if (!logFolder.empty()) row->addWidget(LogFolderButton(logFolder));
  row->addStretch(1);
  auto* send = new QPushButton(QStringLiteral("Send"));
  send->setObjectName(QStringLiteral("send"));
  send->setAccessibleName(QStringLiteral("Send"));
  send->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAccessibleName(QStringLiteral("Cancel"));
  row->addWidget(send);
  row->addWidget(cancel);
  column->addLayout(row);
  connect(send, &QPushButton::clicked, this, &QDialog::accept);
  // Escape and closing the window also end in reject, so they count as Cancel.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string ReportWindow::Note() const { return note_->toPlainText().toStdString(); }

// None means the user backed out, while an empty string means Send was pressed without a note.
// Callers must test for a value, not for empty text.
std::optional<std::string> AskReportNote(QWidget* owner, const std::filesystem::path& logFolder) {
  ReportWindow dialog(owner, logFolder);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Note();
}

}  // namespace torvan::app
