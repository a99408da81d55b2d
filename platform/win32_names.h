// What the Windows table's names (win32_names.cpp) give its file operations
// (win32_files.cpp): text in the system's code page, the system's errors as
// platform::Error, and the look-ups of the table.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::win32 {

// Text of the system's code page as wide text, and back.
std::wstring Wide(const std::string& text);
std::string Narrow(const wchar_t* text, std::size_t length);
std::string Narrow(const wchar_t* text);

// Throws the failure `err` of `step` on `path`, with the system's text.
[[noreturn]] void Fail(const std::string& step, const std::string& path, DWORD err);
// A reserved device name in any folder opens the device ("C:\OXU\nul.txt"
// is NUL): never a file to read, write or look up.
bool IsDevice(const std::string& path);
// Refuses `step` on a path that names a device (IsDevice): InvalidArgument.
void RefuseDevice(const std::string& step, const std::string& path);

// A file time in 100-nanosecond ticks since 1601.
std::int64_t TicksOf(const FILETIME& t);
// The attributes of a file as the system reports them in its attribute data.
FileInfo InfoOf(DWORD attributes, const FILETIME& last_write, DWORD size_high, DWORD size_low);

// The table's look-ups of names (see Vfs).
FileInfo WinStat(const std::string& path);
std::string WinFindFirst(const std::string& path);
std::vector<std::string> WinList(const std::string& pattern);
std::string WinRealPath(const std::string& path);
std::optional<FileId> WinIdentityAt(const std::string& path);
std::vector<std::string> WinListHidden(const std::string& pattern);

}  // namespace platform::win32
