// Folder and file choosers go through here, so that tests can run every path
// that asks for footage or a destination headless: while a ChooserScript
// exists, the choosers show nothing, record what they were asked and answer
// with the next queued answer (nothing chosen when none is queued).
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace torvan::wui {

// A modal folder chooser over `parent`; the chosen folder, or none when cancelled.
std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& startIn = {});

// A modal multi-selection file chooser over `parent`; `filters` are Qt name
// filters ("Video (*.mov *.mp4)"), the first one selected. The chosen files in
// the chooser's order; empty when cancelled.
QStringList ChooseFiles(QWidget* parent, const QString& title, const QStringList& filters);

class ChooserScript {
 public:
  struct Asked {
    QString Title;
    QStringList Filters;  // empty for a folder chooser
    QString StartIn;
  };

  ChooserScript();
  ~ChooserScript();
  ChooserScript(const ChooserScript&) = delete;
  ChooserScript& operator=(const ChooserScript&) = delete;

  // The next chooser's answer: the chosen folder or files; an empty list cancels.
  void Answer(QStringList chosen) { answers_.push_back(std::move(chosen)); }
  const std::vector<Asked>& AskedChoosers() const { return asked_; }

 private:
  friend std::optional<QString> ChooseFolder(QWidget*, const QString&, const QString&);
  friend QStringList ChooseFiles(QWidget*, const QString&, const QStringList&);
  QStringList next();

  std::deque<QStringList> answers_;
  std::vector<Asked> asked_;
  ChooserScript* previous_;
};

}  // namespace torvan::wui
