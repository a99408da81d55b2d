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
  listing.chosen = SelectComponents(names, chosen).chosen;
  for (const std::string& name : names)
    if (std::find(listing.chosen.begin(), listing.chosen.end(), name) == listing.chosen.end())
      listing.available.push_back(name);
  return listing;
}

bool IsNewSource(std::string_view listed, std::string_view confirmed) { return listed != confirmed; }

}  // namespace installer
