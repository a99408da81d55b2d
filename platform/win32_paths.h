// The forms in which the Windows table hands paths to the system (win32.cpp),
// for its tests.
#pragma once

#include <string>

namespace platform::win32 {

// The wide path for the system, in the system's code page: a "\\?\" path
// with its "/" made "\" (the system takes such a path as it stands); a path
// of MAX_PATH characters or more made full and given the "\\?\" prefix
// ("\\?\UNC\server\share\..." for a network path), so that it works without
// the system-wide long-path setting; any other path as it is. Throws
// platform::Error for a drive designator that is no letter.
std::wstring SystemPath(const std::string& path);

}  // namespace platform::win32
