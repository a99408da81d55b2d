/*
 * Resolves a databank name to a path, loads that file's entries into a cache kept per path on
 * first use, and answers a key by its trimmed upper-case form.
 */
#include "installer/core/descriptor_reader.h"

#include "databank/databank.h"
#include "databank/text.h"

namespace installer {

using databank::Trim;
using databank::Upper;

std::string DescriptorReader::Value(const std::string& name, const std::string& key) {
  if (name.empty() || key.empty()) return {};
  const std::string path = Resolve(name);
  auto [it, fresh] = files_.try_emplace(path);
  if (fresh) {
    try {
      Load(path, it->second);
    } catch (...) {
      files_.erase(it);
      throw;
    }
  }
  const auto found = it->second.find(Upper(Trim(key)));
  return found == it->second.end() ? std::string() : found->second;
}

std::string DescriptorReader::Resolve(const std::string& name) const {
  if (resolution_ == Resolution::Engine) return databank::ResolveDatabankPath(name);
  return databank::PeekDatabankPath(name);
}

void DescriptorReader::Load(const std::string& path, Entries& entries) {
  // An empty path caches an empty map, so every key of that name answers "".
  if (path.empty()) return;
  databank::ReadEntries(path, [&](std::string_view key, std::string_view value) {
    entries.try_emplace(Upper(Trim(key)), Trim(value));  // the first entry of a key counts
  });
}

}  // namespace installer
