/*
 * Answers folder and file requests from the innermost live ChooserScript, or from Qt's modal
 * dialogs when there is none. Under a script the request is logged before an answer is taken, so a
 * test sees it even when nothing was queued.
 */
#include "wui/choosers.h"

#include <QFileDialog>

namespace torvan::wui {
namespace {

ChooserScript* g_script = nullptr;

}  // namespace

// Scripts nest through previous_, so they must be destroyed in reverse order of creation.
ChooserScript::ChooserScript() : previous_(g_script) { g_script = this; }
ChooserScript::~ChooserScript() { g_script = previous_; }

QStringList ChooserScript::next() {
  if (answers_.empty()) return {};
  QStringList answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& startIn) {
  if (g_script) {
    g_script->asked_.push_back({title, {}, startIn});
    QStringList answer = g_script->next();
    // A folder answer with several entries yields only its first.
    if (answer.isEmpty()) return std::nullopt;
    return answer.front();
  }
  QString dir = QFileDialog::getExistingDirectory(parent, title, startIn);
  if (dir.isEmpty()) return std::nullopt;
  return dir;
}

QStringList ChooseFiles(QWidget* parent, const QString& title, const QStringList& filters) {
  if (g_script) {
    g_script->asked_.push_back({title, filters, {}});
    return g_script->next();
  }
  return QFileDialog::getOpenFileNames(parent, title, QString(), filters.join(QStringLiteral(";;")));
}

}  // namespace torvan::wui
