// The program's name as its boxes show it, and the core's text as Qt's.
#pragma once

#include <QString>
#include <string>

namespace torvan::app {

inline constexpr const char* kAppTitle = "Torvan Dedud Cut";

inline QString QText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace torvan::app
