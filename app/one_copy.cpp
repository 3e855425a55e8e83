#include "app/one_copy.h"

#include <QString>

#include "wui/message_box.h"

namespace torvan::app {

DataFolderLock::DataFolderLock(const std::filesystem::path& dir) {
  if (platform::MakeOwnerOnlyDirs(dir)) return;
  auto lock = platform::TryLockFile(dir / kLockFileName);
  if (!lock) return;
  busy_ = *lock == nullptr;
  lock_ = std::move(*lock);
}

void SayAlreadyOpen(QWidget* parent, bool demo) {
  const QString what = demo ? QStringLiteral("The Torvan Dedud Cut demo") : QStringLiteral("Torvan Dedud Cut");
  wui::ShowBox(parent, wui::BoxIcon::Information, QStringLiteral("Torvan Dedud Cut"),
               what + QStringLiteral(" is already open.\n\nSwitch to its window (it may be on the taskbar); "
                                     "only one copy can work on your clips at a time."));
}

}  // namespace torvan::app
