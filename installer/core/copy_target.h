// Where the installation run copies a component file from and to, and the
// check that keeps descriptor values inside their folders.
//
// A descriptor's "File<n>" value is appended to the install source folder's
// text and its "Install_path" to the install destination folder's text, no
// separator inserted, so both begin with "\" ("/" serves as well). The file
// goes to destination + install path + "\" + the last part of the file value.
// Descriptors are outside input: a value that would lead out of its folder
// (a ".." part climbing above it, a drive letter, a network path) is
// refused, and so is one that holds a reserved device name of Windows
// ("\NUL", "\Files\con.txt"), on every system.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace installer {

// Why the text `relative`, appended directly to the folder text `folder`,
// would name a place outside that folder; "" when it stays inside. Refused:
// any ":" (a drive letter, or a stream name on Windows); two separators at
// the start (a network path); a ".." part that climbs above the folder; a
// part made of dots other than "." and ".." (Windows drops trailing dots,
// so "..." or ". ." could turn into ".."); and, after a folder text that
// does not end in a separator, a text that does not begin with one (it
// would continue the folder's own name: "C:\src" + "2\x" is "C:\src2\x").
// An empty `relative` stays inside.
std::string WhyOutside(std::string_view folder, std::string_view relative);

// The last part of a file value, after its last "\" or "/".
std::string FileName(std::string_view file_value);

// Whether `source` and `target` both exist and are one file, however spelt
// (letter case, "..", links, the drive map): a copy onto itself would empty
// it before reading it. The file identities decide (device and inode;
// volume and file index), from the attributes where the system reports
// them there, else from the two files opened for reading; a file that is
// not ordinary or cannot be opened falls back to SamePath (paths.h).
bool SameFile(const std::string& source, const std::string& target);
// The same, with the attributes of both looked up already.
bool SameFile(const std::string& source, const platform::FileInfo& from, const std::string& target,
              const platform::FileInfo& to);

// One copy of the installation run.
struct CopyTarget {
  std::string source;   // source folder + file value
  std::string target;   // destination folder + install path + "\" + file name
  std::string refusal;  // why the copy must not be made; "" when it may
};

// The copy of `file_value` for a component whose install path is
// `install_path`, between the folders whose texts are `source_folder` and
// `destination_folder` (as the window's fields hold them). Checks the
// texts only; nothing is looked up.
CopyTarget PlanCopy(std::string_view source_folder, std::string_view destination_folder,
                    std::string_view install_path, std::string_view file_value);

}  // namespace installer
