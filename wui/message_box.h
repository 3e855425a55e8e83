// Message boxes and browser opening go through here, so that tests can run
// every dialog path headless: a BoxScript answers the boxes instead of the
// user and records what each one showed; a UrlOpenerOverride records the
// addresses instead of opening a browser.
#pragma once

#include <QMessageBox>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace torvan::wui {

enum class BoxIcon { Information, Warning, Error, Question };

// Shows a modal message box over `parent` and returns the button pressed.
QMessageBox::StandardButton ShowBox(QWidget* parent, BoxIcon icon, const QString& title,
                                    const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// While one exists, ShowBox shows nothing: it records the box and answers
// with the next queued answer (Ok when none is queued). Window thread only.
class BoxScript {
 public:
  struct Shown {
    BoxIcon Icon;
    QString Title;
    QString Text;
  };

  BoxScript();
  ~BoxScript();
  BoxScript(const BoxScript&) = delete;
  BoxScript& operator=(const BoxScript&) = delete;

  // Queues the answer for the next box.
  void Answer(QMessageBox::StandardButton button) { answers_.push_back(button); }
  const std::vector<Shown>& ShownBoxes() const { return shown_; }

 private:
  friend QMessageBox::StandardButton ShowBox(QWidget*, BoxIcon, const QString&, const QString&,
                                             QMessageBox::StandardButtons);
  std::deque<QMessageBox::StandardButton> answers_;
  std::vector<Shown> shown_;
  BoxScript* previous_;
};

// Opens an address in the system's web browser.
void OpenInBrowser(const QString& url);

// While one exists, OpenInBrowser hands the address to `opener` instead.
class UrlOpenerOverride {
 public:
  explicit UrlOpenerOverride(std::function<void(const QString&)> opener);
  ~UrlOpenerOverride();
  UrlOpenerOverride(const UrlOpenerOverride&) = delete;
  UrlOpenerOverride& operator=(const UrlOpenerOverride&) = delete;

 private:
  friend void OpenInBrowser(const QString&);
  std::function<void(const QString&)> opener_;
  UrlOpenerOverride* previous_;
};

}  // namespace torvan::wui
