// A component's registration in the function-server databank: the entries
// Name<n>, Input<n> and Enabled<n> under one number n. The family "Name" is
// counted from 1 up to its first gap, so the numbers stay without gaps.
// Every change that one step makes (a registration, a removal that moves
// the last member into the freed number) is one write of the engine
// (databank::SetEntries): a stopped run leaves the old state or the new.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "databank/databank.h"

namespace installer {

struct Member {
  std::string name, input, enabled;  // "" where the entry is missing
};

// What a function-server databank holds, from one read of its file.
struct FunctionServer {
  std::map<std::int32_t, Member> members;  // every number with a Name, Input or Enabled entry
  std::int32_t next = 1;                   // the first number without a Name: NextSerial's
};

// Reads the function-server databank at `path` (a resolved path), without
// writing it: the first entry of a key counts, values trimmed, as Query
// answers them. None for a missing file. Throws platform::Error when it
// exists but cannot be read.
FunctionServer ReadFunctionServer(const std::string& path);

// The number of the member whose Name is `title` and whose Input is `input`
// (exactly), wherever it stands, behind a gap someone made by hand too; the
// lowest such number, 0 when none.
std::int32_t FindRegistration(const FunctionServer& server, const std::string& title, const std::string& input);

// What registering `title` and `input` writes, decided from what the
// databank holds, by the one rule that the plan and the run share:
// - a member with this Name and Input stands already (FindRegistration):
//   nothing is written but a missing Enabled entry;
// - a member that an interrupted run of an older version left half made
//   (this Name, no Input nor Enabled entry) is completed;
// - else the component takes the first number without a Name (`next`).
// An empty title writes no Name entry (Set removes an empty key), so its
// number stays free for the next registration.
struct RegistrationStep {
  std::int32_t serial = 0;
  bool stands = false;     // registered already under `serial`
  bool completes = false;  // completes a half-made member under `serial`
  std::vector<databank::EntryPair> entries;  // in this order, in one write (databank::SetEntries)
};
RegistrationStep DecideRegistration(const FunctionServer& server, const std::string& title, const std::string& input);

// `server` as it is once `step` has been written: what the next decision of
// the same run (or plan) must see.
void ApplyRegistration(FunctionServer& server, const RegistrationStep& step);

// Removes the registration under `number` in one write: a member inside
// the family is replaced by the family's last member, whose entries go, so
// no gap is left; one behind a gap just goes. The caller holds the
// databank's write lock and read `server` under it. Throws what SetEntries
// throws.
void RemoveRegistration(const std::string& databank, const FunctionServer& server, std::int32_t number);

}  // namespace installer
