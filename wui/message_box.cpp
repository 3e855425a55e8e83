/*
 * Shows message boxes and opens links, unless a live BoxScript or UrlOpenerOverride takes the call
 * over. Each of the two has its own global pointer to the innermost object, linked outwards
 * through previous_, so objects of one kind must be destroyed in reverse order of creation.
 */
#include "wui/message_box.h"

#include <QDesktopServices>
#include <QUrl>

namespace torvan::wui {
namespace {

BoxScript* g_script = nullptr;
UrlOpenerOverride* g_opener = nullptr;

QMessageBox::Icon ToQt(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return QMessageBox::NoIcon;
}

}  // namespace

BoxScript::BoxScript() : previous_(g_script) { g_script = this; }
BoxScript::~BoxScript() { g_script = previous_; }

QMessageBox::StandardButton ShowBox(QWidget* parent, BoxIcon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons) {
  if (g_script) {
    g_script->shown_.push_back({icon, title, text});
    // `buttons` plays no part here: a box offering just Yes and No still yields Ok when nothing is
    // queued.
    if (g_script->answers_.empty()) return QMessageBox::Ok;
    auto answer = g_script->answers_.front();
    g_script->answers_.pop_front();
    return answer;
  }
  QMessageBox box(ToQt(icon), title, text, buttons, parent);
  // Box texts often carry the service's or the system's words.
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

UrlOpenerOverride::UrlOpenerOverride(std::function<void(const QString&)> opener)
    : opener_(std::move(opener)), previous_(g_opener) {
  g_opener = this;
}
UrlOpenerOverride::~UrlOpenerOverride() { g_opener = previous_; }

void OpenInBrowser(const QString& url) {
  if (g_opener) {
    g_opener->opener_(url);
    return;
  }
  QDesktopServices::openUrl(QUrl(url));
}

}  // namespace torvan::wui
