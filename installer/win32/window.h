// The installer's window on the plain Win32 API, a view of the window model
// (installer/core/window_model.h), as one small statically linked program.
//
// Positions and sizes are the model's, in twips, converted with the window's
// dpi; the window follows a change of dpi when it moves to another monitor.
// Engine texts (names, paths) are the system's ANSI code page.
#pragma once

#include <windows.h>

namespace installer::win32 {

// Creates the window, shows it, runs its load step and then its messages
// until it is closed. Returns the program's exit status.
int RunWindow(HINSTANCE instance, int show);

}  // namespace installer::win32
