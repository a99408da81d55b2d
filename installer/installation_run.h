// The installation run started by the window's "Install now" button.
#pragma once

namespace installer {

class Window;

// Copies the files of every component in "To be installed:" from the
// install source directory to the install destination directory and
// registers the components that ask for it with the function server,
// showing its progress in the window's caption and progress bar.
void RunInstallation(Window& window);

}  // namespace installer
