#include "installer/core/registration.h"

#include "databank/databank.h"
#include "installer/core/descriptor_keys.h"

namespace installer {

std::int32_t FindRegistration(const std::string& databank, const std::string& title, const std::string& input) {
  for (std::int32_t n = 1;; ++n) {
    const std::string name = databank::Query(databank, keys::Numbered(keys::kName, n));
    if (name.empty()) return 0;
    if (name == title && databank::Query(databank, keys::Numbered(keys::kInput, n)) == input) return n;
  }
}

void RemoveRegistration(const std::string& databank, std::int32_t number) {
  const std::int32_t last = databank::NextSerial(databank, keys::kName) - 1;
  const char* families[] = {keys::kName, keys::kInput, keys::kEnabled};
  if (number < last) {
    // Each value is read before any is written: Set with an empty value
    // removes the key, which is what a missing entry of the last member asks.
    std::string values[3];
    for (int i = 0; i < 3; ++i) values[i] = databank::Query(databank, keys::Numbered(families[i], last));
    for (int i = 0; i < 3; ++i) databank::Set(databank, keys::Numbered(families[i], number), values[i]);
    number = last;
  }
  // Name first: from there on the number counts as free.
  for (const char* family : families) databank::RemoveEntry(databank, keys::Numbered(family, number));
}

}  // namespace installer
