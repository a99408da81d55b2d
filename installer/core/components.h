// The components of an install source folder: their descriptors, the order
// every front end lists them in, and what a user reads about each one.
//
// A component's name is its descriptor's file name as the directory lookup
// gives it ("Core.Component"); it is also the databank name the engine
// resolves against the install source folder (RunPath). Names are the
// engine's bytes: single-byte text in the system's code page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The order of the component lists: Windows-1252 letters without regard to
// case, as the engine folds keys; names that differ only in case keep the
// order of their bytes, so the order is total.
bool ComponentNameLess(std::string_view a, std::string_view b);

// The component names in the install source folder `source`: the ordinary,
// non-hidden files matching `source` + "\*.Component" whose names hold no
// "\", "/" or ":" (the engine would read such a name as a path), sorted by
// ComponentNameLess; of names that differ only in case (one file on
// Windows) the first is listed. A folder that does not exist holds none.
// Throws platform::Error when the lookup itself fails.
std::vector<std::string> ListComponents(const std::string& source);

// Makes `folder` the install source folder: component names (and other
// relative databank names) resolve inside it from now on. The engine's
// first use sets the run path to the program's folder once; call
// StartEngine before this when the source is not the program's folder.
void SetSourceFolder(const std::string& folder);

// Runs the engine's first use (the temporary folder from the locator
// "C:\FileLoc", noted there when it had none) unless it has run already.
// Throws platform::Error when that fails.
void StartEngine();

// The descriptor's "Describtion" and "Details" values ("" when missing or
// empty), as Query answers them but without writing the descriptor. Throw
// platform::Error when the descriptor exists but cannot be read.
std::string ComponentDescription(const std::string& name);
std::string ComponentDetails(const std::string& name);

// The name in `names` that `wanted` stands for: equal to it, or to it with
// ".Component" appended, without regard to case (Windows-1252 letters);
// an exact match wins over one that differs in case. "" when none does.
std::string FindComponent(const std::vector<std::string>& names, std::string_view wanted);

}  // namespace installer
