// The program from the window toolkit's start to the process's end, for
// main() and for variants of it that bring their own settings.
#pragma once

#include <QIcon>

#include "app/controller.h"

namespace torvan::app {

// True when a window can be shown here. On Linux a window needs a display
// server (or an explicit Qt platform such as "offscreen").
bool HaveDisplay();

// The window icon: the icon resource "APP" on Windows, the same picture from
// the program's Qt resources elsewhere; a null icon when neither loads.
QIcon AppIcon();

// Starts the app with `options` and runs it until its window has closed;
// then the process ends at once with status 0 (background work is told to
// stop and not waited for). Returns only when the toolkit can't start.
int RunApp(int argc, char** argv, ControllerOptions options);

}  // namespace torvan::app
