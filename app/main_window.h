// The main window: widgets and layout only. Clicks, the Enter key in the code
// edit, drops and the close request go to the controller; what it shows is
// what the controller tells it through WindowPort.
//
// Object names (for tests and tools): "ref", "changeBtn", "step", "detail",
// "codePane", "codeEdit", "codeBtn", "codeStatus", "buyBtn", "lostBtn",
// "workPane", "addDirBtn", "addFiles", "meter", "makeBtn", "table", "bar",
// "speed", "status", "namesBtn", "saveBtn", "openBtn", "claimBtn",
// "reportBtn", "notesLine", "notesBtn", "aboutLink".
#pragma once

#include <QWidget>

#include "app/clip_table_model.h"
#include "app/window_port.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

class QSystemTrayIcon;

namespace torvan::app {

class Controller;

class MainWindow final : public QWidget, public WindowPort {
 public:
  // Builds the window and attaches it to `controller`.
  explicit MainWindow(Controller& controller);
  ~MainWindow() override;

  // WindowPort
  QWidget* Owner() override { return this; }
  void ShowView(const View& view) override;
  void ShowRows(std::vector<Item> rows, int progress) override;
  void ShowMeter(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  std::string CodeText() const override;
  void SetCodeText(const std::string& text) override;
  void SetCodeEnabled(bool enabled) override;
  void SetSaveEnabled(bool enabled) override;
  void SetClaimEnabled(bool enabled) override;
  void ShowSpeed(const std::string& text) override;
  void ShowNotes(const std::string& line) override;
  void CallBack(const std::string& text) override;
  void ShowTaskbar(const Taskbar& taskbar) override;

  const ClipTableModel& Model() const { return model_; }
  // The call-backs made so far, each drawing the user's attention.
  const std::vector<std::string>& CalledBack() const { return calledBack_; }
  // What the taskbar button was last given.
  const Taskbar& ShownTaskbar() const { return taskbar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void ShowJobBar(std::optional<int> figure);
  Controller& app_;
  ClipTableModel model_;

  QLabel* ref_;
  QPushButton* changeBtn_;
  QLabel* step_;
  QLabel* detail_;
  QWidget* codePane_;
  QLineEdit* codeEdit_;
  QPushButton* codeBtn_;
  QLabel* codeStatus_;
  QWidget* workPane_;
  QPushButton* addDirBtn_;
  QPushButton* addFiles_;
  QLabel* meter_;
  QLabel* speed_;
  QLabel* limitLink_ = nullptr;  // beside the speed line, shown with it
  // Shown only to carry a notification, where the desktop has a tray.
  QSystemTrayIcon* tray_ = nullptr;
  std::vector<std::string> calledBack_;
  Taskbar taskbar_;
  QPushButton* makeBtn_;
  // The footage check's line above makeBtn_: its mark, its text and the
  // button that opens what the notes mean.
  QLabel* notesMark_;
  QLabel* notesLine_;
  QPushButton* notesBtn_;
  QTableView* table_;
  QProgressBar* bar_;
  // The job's progress while the rough cut is made; none: the clips'.
  std::optional<int> jobBar_;
  QLabel* status_;
  QPushButton* namesBtn_;
  QPushButton* saveBtn_;
  QPushButton* openBtn_;
  QPushButton* claimBtn_;
  QPushButton* reportBtn_;
};

}  // namespace torvan::app
