/*
 * Reads a function-server databank into numbered members, and decides, applies and removes
 * registrations against that copy. ReadFunctionServer builds a FunctionServer from one read.
 * DecideRegistration works out the entries a registration needs without writing them.
 * ApplyRegistration updates the copy in memory so that the next decision in the same run sees
 * those entries. RemoveRegistration writes its removal directly. FindNext keeps `next` at the
 * first number without a Name.
 */
#include "installer/core/registration.h"

#include "databank/databank.h"
#include "databank/text.h"
#include "installer/core/descriptor_keys.h"

namespace installer {
namespace {

// The member number of a key of `family` ("NAME12" -> 12): decimal, no sign,
// no leading zero; 0 for any other key.
std::int32_t NumberOf(const std::string& upper_key, const std::string& family) {
  // With family "NAME", "NAME12" gives 12, while "NAME", "NAME012" and "NAME1X" give 0. Allowing
  // at most nine digits keeps the value within int32.
  if (upper_key.size() <= family.size() || upper_key.compare(0, family.size(), family) != 0) return 0;
  const std::string digits = upper_key.substr(family.size());
  // digits is never empty here, because the key is longer than the family.
  if (digits.size() > 9 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<std::int32_t>(std::stol(digits));
}

// The first number without a Name, from server.next on.
void FindNext(FunctionServer& server) {
  // Only moves upward from the current `next`, never back down.
  while (true) {
    const auto it = server.members.find(server.next);
    if (it == server.members.end() || it->second.name.empty()) break;
    ++server.next;
  }
}

}  // namespace

FunctionServer ReadFunctionServer(const std::string& path) {
  FunctionServer server;
  const std::string name = databank::Upper(keys::kName), input = databank::Upper(keys::kInput),
                    enabled = databank::Upper(keys::kEnabled);
  // Keys are stored upper-cased. An entry with an empty value does not mark its key as seen, so a
  // later non-empty entry of that key still counts.
  std::map<std::string, bool> seen;  // the first entry of a key counts
  databank::ReadEntries(path, [&](std::string_view key_part, std::string_view value_part) {
    const std::string key = databank::Upper(databank::Trim(key_part));
    const std::string value = databank::Trim(value_part);
    if (value.empty() || !seen.try_emplace(key, true).second) return;
    for (auto [family, field] : {std::pair{&name, &Member::name}, std::pair{&input, &Member::input},
                                 std::pair{&enabled, &Member::enabled}})
      if (const std::int32_t n = NumberOf(key, *family); n > 0) server.members[n].*field = value;
  });
  FindNext(server);
  return server;
}

// Members are visited in ascending order, so the first match is the lowest number. An empty title
// never matches.
std::int32_t FindRegistration(const FunctionServer& server, const std::string& title, const std::string& input) {
  if (title.empty()) return 0;
  for (const auto& [n, member] : server.members)
    if (member.name == title && member.input == input) return n;
  return 0;
}

RegistrationStep DecideRegistration(const FunctionServer& server, const std::string& title, const std::string& input) {
  RegistrationStep step;
  step.serial = FindRegistration(server, title, input);
  step.stands = step.serial != 0;
  // A half-made member is completed only when both title and input are non-empty.
  if (!step.stands && !title.empty() && !input.empty())
    for (const auto& [n, member] : server.members)
      if (member.name == title && member.input.empty() && member.enabled.empty()) {
        step.serial = n;
        step.completes = true;
        break;
      }
  if (!step.stands && !step.completes) step.serial = server.next;
  const auto entry = [&](const char* family, const std::string& value) {
    step.entries.push_back({keys::Numbered(family, step.serial), value});
  };
  // A new member gets Name, Input and Enabled; a completed one has its Name already and gets only
  // the other two.
  if (!step.stands) {
    if (!step.completes) entry(keys::kName, title);
    entry(keys::kInput, input);
    entry(keys::kEnabled, keys::kEnabledValue);
  } else if (server.members.at(step.serial).enabled.empty()) {
    entry(keys::kEnabled, keys::kEnabledValue);
  }
  return step;
}

// Copies each entry whose number equals the step's serial into that member; "Input7" with serial 7
// sets its input. FindNext then moves `next` past the serial if it now has a Name.
void ApplyRegistration(FunctionServer& server, const RegistrationStep& step) {
  for (const databank::EntryPair& e : step.entries) {
    const std::string upper = databank::Upper(e.Key);
    for (auto [family, field] : {std::pair{keys::kName, &Member::name}, std::pair{keys::kInput, &Member::input},
                                 std::pair{keys::kEnabled, &Member::enabled}})
      if (NumberOf(upper, databank::Upper(family)) == step.serial) server.members[step.serial].*field = e.Value;
  }
  FindNext(server);
}

// last is the highest number before the first gap. With next 6, removing 3 writes member 5's three
// values into Name3, Input3 and Enabled3, then clears Name5, Input5 and Enabled5. Removing 5, or a
// number behind the gap such as 8, clears only that number's entries.
void RemoveRegistration(const std::string& databank, const FunctionServer& server, std::int32_t number) {
  const std::int32_t last = server.next - 1;
  const char* families[] = {keys::kName, keys::kInput, keys::kEnabled};
  std::vector<databank::EntryPair> entries;
  if (number < last) {
    // The last member takes the freed number with its three entries; a
    // missing entry of it leaves that key missing there too.
    const auto moved = server.members.find(last);
    // If the last number has no member, it is replaced by empty values, which clear the entries at
    // the freed number.
    const Member member = moved == server.members.end() ? Member{} : moved->second;
    const std::string* values[] = {&member.name, &member.input, &member.enabled};
    for (int i = 0; i < 3; ++i) entries.push_back({keys::Numbered(families[i], number), *values[i]});
    number = last;
  }
  for (const char* family : families) entries.push_back({keys::Numbered(family, number), {}});
  databank::SetEntries(databank, entries);
}

}  // namespace installer
