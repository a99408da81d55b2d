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

// The same, reading the databank `databank` through the engine. Throws what
// the read throws.
std::int32_t FindRegistration(const std::string& databank, const std::string& title, const std::string& input);

// The number of a member that an interrupted run of an older version left
// half made for `title` and `input`: its Name written, its Input and
// Enabled entries not; 0 when there is none.
std::int32_t FindUnfinished(const FunctionServer& server, const std::string& title, const std::string& input);

// Removes the registration under `number` in one write: a member inside
// the family is replaced by the family's last member, whose entries go, so
// no gap is left; one behind a gap just goes. The caller holds the
// databank's write lock and read `server` under it. Throws what SetEntries
// throws.
void RemoveRegistration(const std::string& databank, const FunctionServer& server, std::int32_t number);

}  // namespace installer
