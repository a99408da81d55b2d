// What the Help button shows, the same in every front end.
#pragma once

#include <string>

namespace installer {

// The program's version ("1.0.0"), the project's own.
const char* Version();

// The title of the help box.
inline constexpr const char* kHelpTitle = "Help on Install OXU";

// A short help text in plain ASCII lines ("\n" between them): what the two
// lists and the buttons do, what "Install now" copies and registers, where
// the installation log goes, the version, and how to install without the
// window (oxu-install).
std::string HelpText();

}  // namespace installer
