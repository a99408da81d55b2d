// Paths as Windows tells them apart, for every place where the installer
// compares two paths by their text: a destination given at install and at
// uninstall, the record's entries, files that two components share, the
// record's duplicates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The text by which Windows tells paths apart; two paths with one key name
// one place:
// - "/" is read as "\", and the system's own namespace is left out
//   ("\\?\C:\x" is "C:\x", "\\?\UNC\server\share\x" is "\\server\share\x");
// - doubled separators, "." parts and a trailing separator are left out;
// - on a drive or a share, ".." takes away the part before it, but never
//   the drive or the share ("C:\a\..\b" is "C:\b", "C:\.." is "C:\"); in a
//   POSIX path it stays, as the system follows links there first;
// - each part loses its trailing dots and blanks, as Windows drops them
//   ("C:\OXU." is "C:\OXU");
// - letters are upper-cased by Windows-1252, the code page of the text.
std::string PathKey(std::string_view path);

// Whether two paths name one place by their text (PathKey).
bool SamePath(std::string_view a, std::string_view b);

// The rest of `path` below the folder `folder` ("\Core\a.bin" for
// "C:\OXU" and "c:/oxu/Core/a.bin"), as `path` spells it, beginning with a
// separator; nullopt when `path` does not lie below `folder` (the folder
// itself does not).
std::optional<std::string> PathBelow(std::string_view folder, std::string_view path);

// Whether a folder is at `path`: something that is there and is no
// ordinary file (a source, a destination, a copy's target folder).
bool IsFolder(const std::string& path);

// `folder` and `name` with one "\" between them (none added after a
// trailing separator; `name` alone when `folder` is empty).
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace installer
