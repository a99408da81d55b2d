/*
 * Builds the Help box's text: one fixed block of ASCII lines with the build's version appended.
 * The build stops at compile time unless OXU_VERSION is defined.
 */
#include "installer/core/help.h"

#ifndef OXU_VERSION
#error "OXU_VERSION must name the project's version"
#endif

namespace installer {

// The value is fixed when this file is compiled, and every call returns the same pointer.
const char* Version() { return OXU_VERSION; }

std::string HelpText() {
  // The options, keys, default folder and log name here are plain literals. Nothing ties them to
  // the code that implements them, so they must be changed along with it.
  std::string text =
      "Install OXU copies OXU components from the install source folder into the install destination "
      "folder and registers them with the OXU function server.\n"
      "\n"
      "Install source: the folder that holds the component descriptors (*.Component). Browse chooses "
      "another one; a folder typed into the field is listed when you press Enter or leave the field.\n"
      "Install destination: the folder the files go to (C:\\OXU unless you change it).\n"
      "\n"
      "Available: the components of the install source. To be installed: the components the next "
      "installation handles. Select one or more (Shift and Ctrl select several) and move them with "
      "Add >> and << Remove.\n"
      "Click a component to read its description below the lists; Details shows more about the component "
      "clicked last.\n"
      "\n"
      "Install now copies every file of each component to be installed into its folder under the install "
      "destination, then registers each component that asks for it in the function-server databank "
      "named by C:\\FileLoc (Name, Input and Enabled under the next free number). The progress bar "
      "shows how far it is; a box at the end lists any step that failed.\n"
      "\n"
      "Each installation writes a log, \"OXU Install <yyyy-mm-dd hh-mm-ss>.log\", into the temporary "
      "folder (%TEMP%).\n"
      "\n"
      "Without the window: oxu-install [--source FOLDER] [--destination FOLDER] (--all | COMPONENT...) "
      "installs from the command line; oxu-install --list lists the components, oxu-install --help tells "
      "more.\n"
      "\n"
      "Exit or Esc closes the installer.\n"
      "\n"
      "Version ";
  // The version goes after "Version ", which is the text's last word, so the box ends with, for
  // example, "Version 1.0.0" and no trailing newline.
  text += Version();
  return text;
}

}  // namespace installer
