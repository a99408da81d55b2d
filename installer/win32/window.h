// The installer's window on the plain Win32 API, a front end of the
// installer core: the same controls, captions, events and run as the Qt
// window (installer/window.h), as one small statically linked program.
//
// Positions and sizes are kept in twips, 1440 to the inch, and converted
// with the window's dpi (15 twips per pixel at 96 dpi); the window follows
// a change of dpi when it moves to another monitor. Engine texts (names,
// paths) are the system's ANSI code page; values read from a databank are
// shown as UTF-8 when they are valid UTF-8, else as Windows-1252.
#pragma once

#include <windows.h>

namespace installer::win32 {

// Pixels for a length in twips at `dpi` dots per inch, rounded.
int TwipsToPixels(int twips, unsigned dpi);

// Creates the window, shows it, runs its load step and then its messages
// until it is closed. Returns the program's exit status.
int RunWindow(HINSTANCE instance, int show);

}  // namespace installer::win32
