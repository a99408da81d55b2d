// Removing an installed component again, by what its installations recorded
// (record.h): the files they copied that are unchanged since, and its
// registration in the function-server databank.
#pragma once

#include <string>
#include <vector>

namespace installer {

struct UninstallReport {
  // What was done (or, for a dry run, would be done), one line each.
  std::vector<std::string> done;
  // Files left in place because they changed since they were copied.
  std::vector<std::string> kept;
  // Steps that failed, and why; a refusal (a damaged record, a component
  // that is not recorded) is the only one and nothing was done.
  std::vector<std::string> failures;
};

// Uninstalls `component` ("Core.Component"; "Core" serves too) from the
// destination folder `destination`:
// - every file the record lists is removed when its length and CRC-32C are
//   still those of its copy; a changed file stays and is listed in `kept`;
//   one that is gone already is noted;
// - its registration (the member whose Name and Input are the recorded
//   ones) is removed under the function-server databank's write lock, the
//   last member moving into its number so that the families stay without
//   gaps;
// - its entries leave the record, unless a step failed (a later uninstall
//   can then try again).
// A record that lists a file outside `destination`, or that is damaged
// (RecordError), is refused before anything is removed. With `dry_run`
// nothing is removed. Never throws but for memory.
UninstallReport Uninstall(const std::string& destination, const std::string& component, bool dry_run);

}  // namespace installer
