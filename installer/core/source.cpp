#include "installer/core/source.h"

#include <algorithm>

#include "installer/core/components.h"

namespace installer {

SourceListing ListNewSource(Session& session, const std::string& source, const std::vector<std::string>& chosen) {
  std::vector<std::string> names = ListComponents(source);
  // The engine's first use would set the run path back to the program's
  // folder: a chosen folder is to stay the source from now on.
  session.SetSource(source);
  session.Start();

  SourceListing listing;
  std::vector<bool> kept(names.size(), false);
  for (const std::string& wanted : chosen) {
    // Only the exact name or the name in another case: FindComponent would
    // also take "Core" for "Core.Component", which no list item can be.
    const std::string found = FindComponent(names, wanted);
    if (found.size() != wanted.size()) continue;
    const auto at = std::find(names.begin(), names.end(), found) - names.begin();
    if (kept[at]) continue;  // two chosen names differing only in case: one component
    kept[at] = true;
    listing.chosen.push_back(found);
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!kept[i]) listing.available.push_back(names[i]);
  std::sort(listing.chosen.begin(), listing.chosen.end(),
            [](const std::string& a, const std::string& b) { return ComponentNameLess(a, b); });
  return listing;
}

bool IsNewSource(std::string_view listed, std::string_view confirmed) { return listed != confirmed; }

}  // namespace installer
