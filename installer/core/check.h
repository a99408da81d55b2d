// The check before an installation copies anything: the steps of a run
// that would fail, found without writing anything.
#pragma once

#include <string>
#include <vector>

#include "installer/core/plan.h"
#include "installer/core/problems.h"
#include "installer/core/session.h"

namespace installer {

// What a run of `components` between the session's source folder and
// `destination` would meet:
// a descriptor value that would lead out of its folder, a source file that
// is missing, no ordinary file or cannot be opened for reading (opened only
// where its permissions do not show that it can be), a target
// folder that does not exist (the run creates none), a copy of a file onto
// itself or onto one of the installer's own files (or one of `kept`), a
// descriptor that cannot be read, a component whose name another descriptor
// of the source has in another case (Windows holds one of the two), a
// record that would not lie in the destination or cannot be written there
// (proven by opening it, or by creating a file beside it), and a file
// system of a target folder with less room than the files to copy there
// take. Relative names resolve inside the source folder (Session::Attach).
// Reads descriptors without Query's clean-up (see plan.h). Never throws but
// for memory.
// `checked`, when given, receives the plan the check went by, with the
// copies that passed: a run between the same folders need not read the
// descriptors or look at those files again.
std::vector<Problem> CheckInstallation(const std::vector<std::string>& components, Session& session,
                                       const std::string& destination, const std::vector<std::string>& kept = {},
                                       InstallationPlan* checked = nullptr);

}  // namespace installer
