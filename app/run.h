// The program from the window toolkit's start to the process's end, for
// main() and for variants of it that bring their own settings.
#pragma once

#include <QIcon>

#include <functional>

#include "app/controller.h"

namespace torvan::app {

// True when a window can be shown here. On Linux a window needs a display
// server (or an explicit Qt platform such as "offscreen").
bool HaveDisplay();

// The window icon: the icon resource "APP" on Windows, the same picture from
// the program's Qt resources elsewhere; a null icon when neither loads.
QIcon AppIcon();

// Called once this run holds the data folder, before the app is made: may
// complete the options (the demo starts its service here). False: the run
// ends with status 1 (it says why itself).
using PrepareRun = std::function<bool(ControllerOptions&)>;

// Starts the app with `options` and runs it until its window has closed;
// then the process ends at once with status 0 (background work is told to
// stop and not waited for). The files and folders among the arguments are
// added as a drop on the window would add them. One copy runs per data folder
// (options.Dir, or the per-user one when empty): when another copy holds it,
// that copy is handed the arguments and brings its window forward, and 0 is
// returned (a message box says that the app is already open only when that
// copy can't be reached). Returns otherwise only when the toolkit can't start
// or `prepare` fails.
int RunApp(int argc, char** argv, ControllerOptions options, PrepareRun prepare = {});

}  // namespace torvan::app
