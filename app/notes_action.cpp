// The footage check's list: what each note on the order's clips means and
// what the user can do about it. It only informs; the user decides.
#include <QString>

#include "app/controller.h"
#include "core/footage/notes.h"
#include "wui/message_box.h"

namespace torvan::app {

void Controller::showNotes() {
  auto order = getOrder();
  if (!order) return;
  const std::string list = NotesList(OfProduction(queue_->Snapshot(), order->ProductionID));
  if (list.empty()) return;
  wui::ShowBox(win_ ? win_->Owner() : nullptr, wui::BoxIcon::Information, QStringLiteral("Footage check"),
               QString::fromStdString(list +
                                      "\n\nNothing here stops your rough cut: carry on with the clips as they are, "
                                      "or add better copies before you describe your film."));
}

}  // namespace torvan::app
