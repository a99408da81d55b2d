// Checking an installation by its record alone (record.h), for software
// distribution tools that must tell whether a PC holds the components as
// they were installed: each recorded file against the length and CRC-32C of
// its copy, each recorded registration against the function-server
// databank. The install source is never read, and nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/core/problems.h"
#include "installer/core/record.h"

namespace installer {

// What a check found of one file or registration.
enum class Condition {
  Intact,      // as recorded
  Missing,     // not there
  Changed,     // there, but not as recorded
  Unreadable,  // it could not be read, so it cannot be told
};

struct VerifiedFile {
  RecordedFile recorded;
  Condition condition = Condition::Intact;
  bool measured = false;    // it was read: `bytes` and `crc` are what it holds now
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  std::string cause;        // how it changed, or why it could not be read
};

// A recorded registration is intact while a member of the function-server
// databank has the recorded Name and Input, at any number (an uninstall of
// another component may have moved it), and an Enabled entry: exactly what
// a repair takes as standing. Its Enabled value is the administrator's.
struct VerifiedRegistration {
  std::string databank, title, input;
  std::int32_t recorded_number = 0;
  std::int32_t number = 0;  // where it stands now (for Changed, the member that bears its Name); 0 none
  Condition condition = Condition::Intact;
  std::string cause;
};

struct VerifiedComponent {
  std::string name;         // as the record spells it (as named, when not recorded)
  bool recorded = true;     // false: named, but the record holds nothing of it
  std::string damage;       // its entries are damaged (RecordError's text): nothing of it was checked
  std::vector<VerifiedFile> files;
  bool registered = false;  // the record holds a registration: `registration` tells of it
  VerifiedRegistration registration;
};

struct Verification {
  std::string record;  // the record's databank name
  // The components checked, in the record's order (the named ones: in the
  // order named, each once).
  std::vector<VerifiedComponent> components;
  // Every file or registration that is not intact, every damaged or
  // unrecorded component, and a record that could not be read, in that
  // order per component.
  std::vector<Problem> problems;
  bool record_unreadable = false;  // the record exists but could not be read: nothing was checked
};

// Checks what the record of `destination` holds for `components` ("Core"
// or "Core.Component", in any case), or for every recorded component when
// none is named. A destination without a record holds no component. Names
// of the function-server databanks resolve as the engine resolves them
// (relative ones against its RunPath), without the engine's first use.
// Never throws but for memory.
Verification VerifyInstallation(const std::string& destination, const std::vector<std::string>& components);

// How a check ended, for the exit status of oxu-install --verify.
enum class Verdict {
  Intact,      // every file and registration as recorded
  NotIntact,   // something missing, changed or unreadable, a named component not recorded, or nothing recorded
  Unusable,    // the record could not be read or is damaged for a component checked
};
Verdict VerdictOf(const Verification& verification);

// The one line that sums a check up: "The installation is intact: 3 files
// and 1 registration of 2 components, as recorded." or what was not.
std::string DescribeVerification(const Verification& verification);

}  // namespace installer
