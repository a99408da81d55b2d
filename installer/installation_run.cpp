#include "installer/installation_run.h"

#include "installer/window.h"

namespace installer {

void RunInstallation(Window& window) {
  // The installation run goes here: the copy pass over the components of
  // window.controls().Installed, then their registration with the function
  // server named in the locator databank.
  (void)window;
}

}  // namespace installer
