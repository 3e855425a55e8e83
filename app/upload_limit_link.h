// "Limit upload speed": a small link beside the speed line that asks for a
// cap on upload speed in MB/s, keeps it in the data folder and applies it to
// the uploads at once.
#pragma once

#include <filesystem>

class QLabel;
class QWidget;

namespace torvan {
class Processor;
}

namespace torvan::app {

// The link, in the window's muted link style.
QLabel* NewUploadLimitLink(QWidget* parent);

// Asks for the cap over `owner` (empty or "off" for none), keeps it beside
// the session in `dataDir` and hands it to the processor's uploads. True
// when the cap changed.
bool AskUploadLimit(QWidget* owner, const std::filesystem::path& dataDir, Processor& processor);

}  // namespace torvan::app
