// The program's name as its boxes show it, the core's text as Qt's, and the
// small text links of the window.
#pragma once

#include <QLabel>
#include <QString>

#include "wui/widgets.h"

namespace torvan::app {

inline constexpr const char* kAppTitle = "Torvan Dedud Cut";

using wui::QText;

// A link in running text ("<a href=...>"), reachable by mouse and keyboard;
// its owner handles linkActivated.
inline QLabel* NewTextLink(QWidget* parent, const QString& objectName, const QString& html,
                           const QString& accessibleName, const QString& toolTip) {
  auto* link = new QLabel(html, parent);
  link->setObjectName(objectName);
  link->setAccessibleName(accessibleName);
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link->setToolTip(toolTip);
  return link;
}

}  // namespace torvan::app
