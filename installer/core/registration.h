// A component's registration in the function-server databank: the entries
// Name<n>, Input<n> and Enabled<n> under one number n. The family "Name" is
// counted from 1 up to its first gap, so the numbers stay without gaps.
#pragma once

#include <cstdint>
#include <string>

namespace installer {

// The number n of the first member whose Name<n> is `title` and whose
// Input<n> is `input` (values as Query gives them, compared exactly),
// counting up to the first gap of the family "Name"; 0 when none is.
// Throws what Query throws.
std::int32_t FindRegistration(const std::string& databank, const std::string& title, const std::string& input);

// Removes the registration under `number`: the last member of the family
// "Name" moves into that number with its three entries, and the last
// number's entries go, so no gap is left. The caller holds the databank's
// write lock. Throws what Query and Set throw.
void RemoveRegistration(const std::string& databank, std::int32_t number);

}  // namespace installer
