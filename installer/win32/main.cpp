// The OXU component installer for Windows: one window, no command line.
#include <windows.h>

#include "installer/win32/window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  return installer::win32::RunWindow(instance, show);
}
