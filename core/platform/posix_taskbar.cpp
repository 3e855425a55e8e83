// The taskbar button on Linux: the desktops differ and most show no progress
// on a window's button, so there is nothing to do.
#include "core/platform/platform.h"

namespace torvan::platform {

void ShowTaskbarProgress(std::uintptr_t, TaskbarMark, int) {}

}  // namespace torvan::platform
