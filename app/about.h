// "About Torvan Dedud Cut": a small link at the window's top right that opens
// a dialog with the program's version and the notices of the free software
// it carries (the installed licenses/NOTICE.txt), with a button that opens the
// folder of licence texts.
#pragma once

#include <filesystem>
#include <string>

class QDialog;
class QLabel;
class QWidget;

namespace torvan::app {

// The program's version, as the build gives it.
std::string AppVersion();

// The installed notices beside the program (`exeDir`/licenses/NOTICE.txt).
std::filesystem::path NoticeFile(const std::filesystem::path& exeDir);

// What the dialog shows: the name and version, then the notice text, or where
// a build without one would keep it.
std::string AboutText(const std::string& version, const std::string& notice);

QLabel* NewAboutLink(QWidget* parent);
// The dialog, built and not shown (owned by the caller); ShowAbout shows it
// until it is closed.
QDialog* NewAboutDialog(QWidget* owner);
void ShowAbout(QWidget* owner);

}  // namespace torvan::app
