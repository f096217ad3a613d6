#pragma once

#include "app/commandline.h"

// Runs the road that the first argument chooses, once the application object
// exists and has taken its own options out of argv. Always gives 0.
int startup(int argc, char **argv, const TBuildStamp &stamp);

// Whether a display is named at all: QT_QPA_PLATFORM, DISPLAY or
// WAYLAND_DISPLAY set and not empty.
bool displaynamed();

// The road without any display, before the toolkit starts: the help and the
// version text as with one (status 0); anything else is one line on standard
// error (status 1).
int startwithoutdisplay(int argc, char **argv, const TBuildStamp &stamp);
