// The components of an install source folder: their descriptors, the order
// every front end lists them in, and what a user reads about each one.
//
// A component's name is its descriptor's file name as the directory lookup
// gives it ("Core.Component"); it is also the databank name the engine
// resolves inside the install source folder (session.h). Names are the
// engine's bytes: single-byte text in the system's code page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/core/session.h"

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

// The descriptor's "Describtion" and "Details" values ("" when missing or
// empty) in the session's source folder (Session::Attach), as Query answers
// them but without writing the descriptor. Throw platform::Error when the
// descriptor exists but cannot be read.
std::string ComponentDescription(Session& session, const std::string& name);
std::string ComponentDetails(Session& session, const std::string& name);

// What identifies a component whatever its spelling: its name in upper case
// (Windows-1252 letters), with ".Component" appended unless it ends so. So
// "core", "Core.Component" and "CORE.COMPONENT" name one component, and
// "Core.Component" never names "Core.Component.Component".
std::string ComponentKey(std::string_view name);

// The name in `names` that `wanted` stands for: equal to it, else the first
// of the same ComponentKey; "" when none does (and for an empty `wanted`).
std::string FindComponent(const std::vector<std::string>& names, std::string_view wanted);

// The components of `available` that `wanted` name (FindComponent), each
// once, sorted by ComponentNameLess: the one choice every front end makes
// from names a user gave. `unknown` holds the wanted names that name none,
// in their order.
struct ComponentSelection {
  std::vector<std::string> chosen, unknown;
};
ComponentSelection SelectComponents(const std::vector<std::string>& available, const std::vector<std::string>& wanted);

}  // namespace installer
