/*
 * Offers the link and handles the question behind it. The cap travels as MB/s in the dialog and
 * the stored setting, and is turned into bytes for the processor's shared limit.
 */
#include "app/upload_limit_link.h"

#include <QInputDialog>
#include <QLabel>
#include <QString>

#include "app/texts.h"
#include "core/pipeline/processor.h"
#include "core/pipeline/time_left.h"
#include "core/upload/upload_limit.h"
#include "wui/message_box.h"

namespace torvan::app {

QLabel* NewUploadLimitLink(QWidget* parent) {
  return NewTextLink(parent, QStringLiteral("limitLink"), QStringLiteral("<a href=\"limit\">Limit upload speed</a>"),
                     QStringLiteral("Limit upload speed"),
                     QStringLiteral("Leave room on a shared line for calls and other people"));
}

bool AskUploadLimit(QWidget* owner, const std::filesystem::path& dataDir, Processor& processor) {
  const double now = LoadUploadLimit(dataDir);
  // A stored 2 is passed on as 2,000,000 bytes per second to be formatted; no cap shows as an
  // empty field.
  QString shown = now > 0 ? QString::fromStdString(LimitText(now * 1e6)) : QString();
  for (;;) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        owner, QStringLiteral("Limit upload speed"),
        QStringLiteral("Upload at most this many MB/s (leave it empty for no limit):"), QLineEdit::Normal, shown,
        &ok);
    if (!ok) return false;
    const auto mb = ParseUploadLimit(text.toStdString());
    if (!mb) {
      wui::ShowBox(owner, wui::BoxIcon::Information, QStringLiteral("Limit upload speed"),
                   QStringLiteral("Type a speed in MB/s, such as 2 or 1.5, or leave it empty for no limit."));
      // Puts the rejected text back in the field, so the user can correct it instead of typing it
      // again.
      shown = text;
      continue;
    }
    if (Error err = SaveUploadLimit(dataDir, *mb)) {
      wui::ShowBox(owner, wui::BoxIcon::Warning, QStringLiteral("Limit upload speed"),
                   QStringLiteral("The limit could not be kept for the next start: ") +
                       QString::fromStdString(err.Message()));
    }
    // Reached even when saving failed: the cap then holds for this run, and the warning has said
    // it won't outlast it.
    processor.UploadLimit->Set(LimitBytes(*mb));
    return *mb != now;
  }
}

}  // namespace torvan::app
