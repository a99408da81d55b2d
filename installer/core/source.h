// A new install source folder for a front end's two component lists.
//
// Choosing another install source (Browse, or a folder typed into the field
// and confirmed) lists its components again as the window's load step does:
// "Available:" comes from the new folder, and "To be installed:" keeps only
// the components that the new folder also has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/core/session.h"

namespace installer {

struct SourceListing {
  std::vector<std::string> available;  // the folder's components not kept below, sorted
  std::vector<std::string> chosen;     // the kept choices, spelled as the folder spells them, sorted
};

// Lists `source` and makes it the session's source folder (Session::Start,
// so that it stays the source from now on).
// A chosen name is kept when the folder holds that component
// (SelectComponents: without regard to case, an exact match first); it then
// takes the folder's spelling. A folder that does not exist holds no component. Throws
// platform::Error when the lookup or the engine's first use fails; the
// lists are then to be left as they were.
SourceListing ListNewSource(Session& session, const std::string& source, const std::vector<std::string>& chosen);

// Whether the source field's text, confirmed now (Enter, or the focus
// leaving the field), differs from the text listed last: only then is it
// listed again, so that passing through the field keeps the lists.
bool IsNewSource(std::string_view listed, std::string_view confirmed);

}  // namespace installer
