// What the controller asks of the main window: the narrow interface between
// the app's rules and its widgets. Every call is made on the window thread.
#pragma once

#include <string>
#include <vector>

#include "app/view_rules.h"
#include "core/store/queue.h"

class QWidget;

namespace torvan::app {

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // The owner of message boxes, choosers and dialogs.
  virtual QWidget* Owner() = 0;

  // Shows the step, its texts, the panes and the buttons.
  virtual void ShowView(const View& view) = 0;
  // Replaces the clip table's rows and sets the progress bar (0 to 1000).
  virtual void ShowRows(std::vector<Item> rows, int progress) = 0;
  virtual void ShowMeter(const std::string& text) = 0;
  virtual void SetStatus(const std::string& text) = 0;

  virtual std::string CodeText() const = 0;
  virtual void SetCodeText(const std::string& text) = 0;
  // "Start" may be pressed.
  virtual void SetCodeEnabled(bool enabled) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  virtual void SetClaimEnabled(bool enabled) = 0;

  // The muted line beside the progress bar (speed and time left); empty
  // hides it.
  virtual void ShowSpeed(const std::string& text) { (void)text; }
  // The footage check's line above the make button ("3 clips have no sound ·
  // …"); empty hides it.
  virtual void ShowNotes(const std::string& line) { (void)line; }
  // The progress on the window's taskbar button.
  virtual void ShowTaskbar(const Taskbar& taskbar) { (void)taskbar; }
  // Draws the user's attention the desktop's way when the window is in the
  // background or minimised (taskbar flash, a notification where there is
  // one); nothing while the user is looking at the window.
  virtual void CallBack(const std::string& text) { (void)text; }
};

}  // namespace torvan::app
