// Answers the app's modal dialogs as they open: each new dialog is handed to
// the next scripted step (a dialog with no step left is closed). Dialogs are
// told apart by the object names of their controls.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace torvan::test {

class DialogDriver {
 public:
  using Step = std::function<void(QWidget* dialog)>;

  DialogDriver() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
  }

  void Then(Step step) { steps_.push_back(std::move(step)); }
  // The kinds of the dialogs seen so far, in order: "brief", "review",
  // "names", "report" or "other".
  const std::vector<std::string>& Seen() const { return seen_; }

  static std::string Kind(QWidget* w) {
    auto has = [w](const char* name) { return w->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr; };
    if (has("story")) return "brief";
    if (has("summary")) return "review";
    if (has("later")) return "names";
    if (has("send")) return "report";
    return "other";
  }

 private:
  void poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w->property("torvanSeen").toBool()) return;
    w->setProperty("torvanSeen", true);
    seen_.push_back(Kind(w));
    if (steps_.empty()) {
      w->close();
      return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(w);
  }

  QTimer timer_;
  std::deque<Step> steps_;
  std::vector<std::string> seen_;
};

}  // namespace torvan::test
