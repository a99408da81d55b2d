// Removing an installed component again, by what its installations recorded
// (record.h): the files they copied that are unchanged since, and its
// registration in the function-server databank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/core/problems.h"

namespace installer {

// What became of one file the record lists (for a dry run: would become).
struct UninstalledFile {
  enum class State {
    Removed,  // unchanged since its copy, and removed
    Kept,     // changed since its copy (or a link now): it stays
    Gone,     // not there any more
    Shared,   // another recorded component installed it too: it stays for that one (`cause` names it)
    Failed,   // could not be removed: `cause` says why
  };
  std::string target;
  std::uint64_t bytes = 0;  // as recorded
  std::uint32_t crc = 0;
  State state = State::Removed;
  std::string cause;
};

// What became of the component's registration.
struct UninstalledRegistration {
  enum class State {
    None,     // the record holds no registration of it
    Removed,  // removed from the function-server databank
    Gone,     // it no longer stood there
    Shared,   // another recorded component stands on it: it stays (`cause` names it)
    Failed,   // could not be removed: `cause` says why
  };
  State state = State::None;
  std::string databank, title, input;
  std::int32_t number = 0;  // where it stood (the recorded number when it was not found)
  std::string cause;
};

struct UninstallReport {
  // What was done (or, for a dry run, would be done), one line each.
  std::vector<std::string> done;
  // Files left in place because they changed since they were copied.
  std::vector<std::string> kept;
  // Steps that failed, and why; a refusal (a damaged record, a component
  // that is not recorded) is the only one and nothing was done.
  std::vector<std::string> failures;

  // The same as data, for reports: the component as the record names it
  // (as asked for, when it is not recorded), each of its files and its
  // registration, and every failure as a Problem.
  std::string component;
  std::vector<UninstalledFile> files;
  UninstalledRegistration registration;
  std::vector<Problem> problems;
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
