#include "installer/core/components.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "databank/text.h"
#include "installer/core/descriptor_keys.h"
#include "installer/core/descriptor_reader.h"
#include "platform/platform.h"

namespace installer {
namespace {

using databank::UpperChar;

bool SameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return UpperChar(x) == UpperChar(y); });
}

void SortComponents(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ComponentNameLess(a, b); });
}

}  // namespace

bool ComponentNameLess(std::string_view a, std::string_view b) {
  const auto folded = [](char x, char y) {
    return static_cast<unsigned char>(UpperChar(x)) < static_cast<unsigned char>(UpperChar(y));
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
  const auto bytes = [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), bytes);
}

std::vector<std::string> ListComponents(const std::string& source) {
  std::vector<std::string> names = platform::List(source + "\\" + keys::kDescriptorPattern);
  // A file name may hold what the engine reads as a path ("..\\x.Component",
  // "q:x.Component" on Linux): such a name would lead out of the source.
  std::erase_if(names, [](const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; });
  SortComponents(names);
  // Names that differ only in case are one component, as on Windows, where
  // a folder holds one of them: the first in the order is listed.
  names.erase(std::unique(names.begin(), names.end(), SameFolded), names.end());
  return names;
}

// Read without Query, which would remove an empty entry: the install source
// stays as it is (it may be read-only, or shared by others).
std::string ComponentDescription(Session& session, const std::string& name) {
  session.Attach();
  return DescriptorReader().Value(name, keys::kDescribtion);
}

std::string ComponentDetails(Session& session, const std::string& name) {
  session.Attach();
  return DescriptorReader().Value(name, keys::kDetails);
}

std::string ComponentKey(std::string_view name) {
  std::string key = databank::Upper(name);
  const std::string extension = databank::Upper(keys::kDescriptorExtension);
  if (!key.ends_with(extension)) key += extension;
  return key;
}

std::string FindComponent(const std::vector<std::string>& names, std::string_view wanted) {
  const ComponentSelection found = SelectComponents(names, {std::string(wanted)});
  return found.chosen.empty() ? std::string() : found.chosen.front();
}

ComponentSelection SelectComponents(const std::vector<std::string>& available, const std::vector<std::string>& wanted) {
  // FindComponent's answers, from one pass over the names: a relisting
  // keeps thousands of choices without comparing each with every name.
  std::unordered_set<std::string_view> names(available.begin(), available.end());
  std::unordered_map<std::string, const std::string*> first_of_key;
  for (const std::string& name : available) first_of_key.try_emplace(ComponentKey(name), &name);
  ComponentSelection selection;
  std::unordered_set<std::string> taken;
  for (const std::string& name : wanted) {
    std::string found;
    if (!name.empty() && names.count(name))
      found = name;
    else if (const auto it = name.empty() ? first_of_key.end() : first_of_key.find(ComponentKey(name));
             it != first_of_key.end())
      found = *it->second;
    if (found.empty())
      selection.unknown.push_back(name);
    else if (taken.insert(found).second)
      selection.chosen.push_back(std::move(found));
  }
  SortComponents(selection.chosen);
  return selection;
}

}  // namespace installer
