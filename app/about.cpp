/*
 * Builds the About dialog from two sources: the version compiled into the program and a notice
 * file read from disk beside the executable. NewAboutDialog reads the file afresh for each dialog
 * and passes its content through AboutText, which decides whether a heading has to be added.
 * ShowAbout wraps the same builder in a modal run and deletes the dialog afterwards.
 */
#include "app/about.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>
#include <memory>
#include <sstream>

#include "app/shell.h"
#include "app/texts.h"
#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "wui/message_box.h"

namespace torvan::app {

std::string AppVersion() { return TORVAN_APP_VERSION; }

std::filesystem::path NoticeFile(const std::filesystem::path& exeDir) { return exeDir / "licenses" / "NOTICE.txt"; }

std::string AboutText(const std::string& version, const std::string& notice) {
  std::string text = "Torvan Dedud Cut " + version + "\nMade by Torvan.\n\n";
  if (notice.empty()) {
    return text +
           "This build carries no licence notices: the installed program keeps them in the folder \xE2\x80\x9C"
           "licenses\xE2\x80\x9D beside it.\n";
  }
  // The installed notice starts with the name and version itself.
  const std::string head = "Torvan Dedud Cut " + version + "\n";
  // The newline closing head makes the version match whole: for version 1.2, a notice headed 1.21
  // does not match and gets the heading put in front.
  return notice.starts_with(head) ? notice : text + notice;
}

QLabel* NewAboutLink(QWidget* parent) {
  return NewTextLink(parent, QStringLiteral("aboutLink"), QStringLiteral("<a href=\"about\">About</a>"),
                     QStringLiteral("About Torvan Dedud Cut"),
                     QStringLiteral("About Torvan Dedud Cut: its version and the free software it carries"));
}

QDialog* NewAboutDialog(QWidget* owner) {
  const std::filesystem::path exeDir = platform::ExecutableDir();
  std::string notice;
  {
    std::ifstream in(NoticeFile(exeDir), std::ios::binary);
    std::ostringstream text;
    // A file that can't be opened leaves notice empty, which AboutText answers with the wording
    // about the folder.
    if (in) text << in.rdbuf();
    notice = text.str();
  }
  auto* dialogPtr = new QDialog(owner);
  QDialog& dialog = *dialogPtr;
  dialog.setObjectName(QStringLiteral("aboutDialog"));
  dialog.setWindowTitle(QStringLiteral("About Torvan Dedud Cut"));
  dialog.setMinimumSize(620, 460);
  dialog.setAccessibleName(QStringLiteral("About Torvan Dedud Cut"));
  // The widgets below are created without a parent; adding them to this layout makes them the
  // dialog's children, deleted with it.
  auto* column = new QVBoxLayout(&dialog);
  auto* title = new QLabel(QStringLiteral("Torvan Dedud Cut ") + QString::fromStdString(AppVersion()));
  title->setObjectName(QStringLiteral("aboutTitle"));
  title->setFont(QFont(QStringLiteral("Segoe UI"), 13, QFont::Bold));
  column->addWidget(title);
  auto* text = new QPlainTextEdit(QString::fromStdString(AboutText(AppVersion(), notice)));
  text->setObjectName(QStringLiteral("aboutText"));
  text->setAccessibleName(QStringLiteral("Version and licence notices"));
  text->setReadOnly(true);
  text->setFont(QFont(QStringLiteral("Consolas"), 9));
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  column->addWidget(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  const std::filesystem::path licences = exeDir / "licenses";
  std::error_code ec;
  // With the error code overload a missing or unreadable folder gives false instead of throwing,
  // and the dialog simply has no such button.
  if (std::filesystem::is_directory(licences, ec)) {
    QPushButton* open = buttons->addButton(QStringLiteral("Open the licences folder"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("licencesBtn"));
    // Pointer and path are captured by value, since a click comes after this function has
    // returned.
    QObject::connect(open, &QPushButton::clicked, &dialog, [dialogPtr, licences] {
      if (Error err = OpenFolder(PathText(licences))) {
        wui::ShowBox(dialogPtr, wui::BoxIcon::Warning, QStringLiteral("About Torvan Dedud Cut"),
                     QString::fromStdString("The folder could not be opened: " + err.Message()));
      }
    });
  }
  // Close has the reject role, so it arrives here as rejected.
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(buttons);
  return dialogPtr;
}

void ShowAbout(QWidget* owner) {
  // Deleting the dialog after exec returns also takes it off the owner's children, so repeated
  // openings don't pile up there.
  std::unique_ptr<QDialog> dialog(NewAboutDialog(owner));
  dialog->exec();
}

}  // namespace torvan::app
