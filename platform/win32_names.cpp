// The Windows table's names: engine paths are Windows paths and go to the
// Win32 API as they are.
//
// Text. Databank text and paths are single-byte text in the system's code
// page (CP_ACP), as the programs that wrote these files always used. Every
// path is converted with MultiByteToWideChar(CP_ACP) and handed to the wide
// ("W") functions; names coming back (directory lookup, program directory,
// environment, error texts) are converted with WideCharToMultiByte(CP_ACP),
// so a character that the code page cannot hold comes back as "?".
// Paths of MAX_PATH characters or more are passed in the "\\?\" form.
//
// This half holds the text conversions, the system's errors, the attributes
// of a path, the directory lookup and the real path of a name; the file
// operations are in win32_files.cpp.
#include "win32_names.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "win32_paths.h"

namespace platform {
namespace win32 {

// ---------------------------------------------------------------------------
// Text in the system's code page

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  int n = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::string Narrow(const wchar_t* text) { return Narrow(text, std::wcslen(text)); }

// Long paths get the "\\?\" prefix, which turns off the system's own
// normalisation, so they are made full first. A designator that is no drive
// letter ("1:\x") is refused here, as on POSIX systems, rather than left to
// the system's own error for it.
std::wstring SystemPath(const std::string& path) {
  CheckDriveDesignator(path);
  std::wstring wide = Wide(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0) {
    // The system takes such a path as it stands: "/" would be part of a name.
    for (std::size_t i = 4; i < wide.size(); ++i)
      if (wide[i] == L'/') wide[i] = L'\\';
    return wide;
  }
  if (wide.size() < MAX_PATH - 12) return wide;
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {

// ---------------------------------------------------------------------------
// Errors: one mapping from the system's error code to a kind and a text.

ErrorKind KindOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return ErrorKind::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::AlreadyExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::AccessDenied;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::InvalidArgument;
    default:
      return ErrorKind::Other;
  }
}

std::string SystemText(DWORD err) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = (n && buffer) ? Narrow(buffer, n) : std::string();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string code = "error " + std::to_string(err);
  return text.empty() ? code : text + " (" + code + ")";
}


// Errors by which a lookup says that nothing is there.
bool IsAbsence(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DEV_NOT_EXIST:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Attributes

constexpr DWORD kNotOrdinary =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

}  // namespace

FileInfo InfoOf(DWORD attributes, const FILETIME& last_write, DWORD size_high, DWORD size_low) {
  FileInfo info;
  info.exists = true;
  info.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  info.size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  std::int64_t ticks = TicksOf(last_write) - kEpochTicks;
  std::int64_t seconds = ticks / 10000000, rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  info.mtime = seconds;
  info.mtime_nsec = static_cast<std::uint32_t>(rest * 100);
  info.identity = 0;  // the file index would cost an open of its own
  return info;
}

namespace {

// ---------------------------------------------------------------------------
// The directory lookup

// Calls `visit` with the name of every ordinary, non-hidden file that the
// system's wildcard matching finds for `pattern`, until `visit` says stop.
// A folder that cannot be read finds nothing.
template <typename Visit>
void ForEachMatch(const std::string& pattern, Visit visit) {
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(SystemPath(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & kNotOrdinary) continue;
    if (!visit(Narrow(data.cFileName))) break;
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
}

bool HasName(const std::string& path) {
  if (path.empty() || IsSeparator(path.back())) return false;
  return !(path.size() == 2 && path[1] == ':');  // a bare drive ("C:")
}

// The final path of an existing file or folder, in the classic form where
// it is short enough ("C:\\x", "\\\\server\\share\\x"); false, with the
// system's error, when it cannot be opened.
bool FinalPath(const std::wstring& path, std::string* out, DWORD* err) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = ::GetLastError();
    return false;
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD n;
  for (;;) {
    n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    *err = n == 0 ? ::GetLastError() : ERROR_SUCCESS;
    // Too small: the length it needs, or (Wine) "more data" without it.
    if (n == 0 && *err == ERROR_MORE_DATA && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (n < buffer.size()) break;
    buffer.resize(n + 1);
  }
  ::CloseHandle(h);
  std::wstring full(buffer.data(), n);
  if (n == 0) {
    // The system cannot tell (Wine, for paths beyond MAX_PATH): the full
    // path, with ".", ".." and doubled separators resolved, will do.
    DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    full.assign(length, L'\0');
    length = length ? ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr) : 0;
    if (length == 0 || length >= full.size()) return false;
    full.resize(length);
  }
  if (full.size() < MAX_PATH - 12) {
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0)
      full = L"\\\\" + full.substr(8);
    else if (full.rfind(L"\\\\?\\", 0) == 0)
      full = full.substr(4);
  }
  *out = Narrow(full.c_str(), full.size());
  return true;
}

}  // namespace

[[noreturn]] void Fail(const std::string& step, const std::string& path, DWORD err) {
  throw Error(KindOf(err), step, path, SystemText(err));
}

// A reserved device name in any folder opens the device ("C:\OXU\nul.txt"
// is NUL): never a file to read, write or look up.
bool IsDevice(const std::string& path) { return !ReservedDeviceName(path).empty(); }

void RefuseDevice(const std::string& step, const std::string& path) {
  const std::string device = ReservedDeviceName(path);
  if (!device.empty())
    throw Error(ErrorKind::InvalidArgument, step, path,
                "\"" + device + "\" is a reserved device name of Windows, not a file");
}
std::int64_t TicksOf(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

FileInfo WinStat(const std::string& path) {
  if (path.empty() || IsDevice(path)) return {};
  const std::wstring native = SystemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data))
    return InfoOf(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
  DWORD err = ::GetLastError();
  if (IsAbsence(err)) return {};
  if (err == ERROR_SHARING_VIOLATION && !HasWildcard(path)) {
    // A file that is open without sharing still shows in its folder.
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileW(native.c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      ::FindClose(h);
      return InfoOf(found.dwFileAttributes, found.ftLastWriteTime, found.nFileSizeHigh, found.nFileSizeLow);
    }
  }
  Fail("look up", path, err);
}

std::string WinFindFirst(const std::string& path) {
  CheckDriveDesignator(path);
  if (!HasName(path) || IsDevice(path)) return {};
  std::string found;
  ForEachMatch(path, [&](std::string name) {
    found = std::move(name);
    return false;
  });
  return found;
}

std::vector<std::string> WinList(const std::string& pattern) {
  std::vector<std::string> names;
  CheckDriveDesignator(pattern);
  if (!HasName(pattern) || IsDevice(pattern)) return names;
  ForEachMatch(pattern, [&](std::string name) {
    names.push_back(std::move(name));
    return true;
  });
  return names;
}

std::string WinRealPath(const std::string& path) {
  RefuseDevice("resolve", path);
  std::string real;
  DWORD err = ERROR_SUCCESS;
  if (FinalPath(SystemPath(path), &real, &err)) return real;
  if (!IsAbsence(err)) Fail("resolve", path, err);
  // A name that does not exist yet: its folder's final path and the name.
  auto [folder, name] = SplitLast(path);
  if (path.find_first_of("\\/") == std::string::npos) {
    bool drive = path.size() >= 2 && path[1] == ':';
    folder = drive ? path.substr(0, 2) + "." : ".";
    name = drive ? path.substr(2) : path;
  } else if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) {
    folder += "\\";
  }
  if (name.empty() || name == "." || name == "..") Fail("resolve", path, ERROR_FILE_NOT_FOUND);
  if (!FinalPath(SystemPath(folder), &real, &err)) Fail("resolve", path, err);
  if (real.empty() || real.back() != '\\') real += '\\';
  return real + name;
}

std::optional<FileId> WinIdentityAt(const std::string& path) {
  HANDLE h = ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL known = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!known) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::vector<std::string> WinListHidden(const std::string& pattern) {
  std::vector<std::string> names;
  CheckDriveDesignator(pattern);
  if (!HasName(pattern)) return names;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(SystemPath(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    names.push_back(Narrow(data.cFileName));
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return names;
}

}  // namespace win32

std::string AbsolutePath(const std::string& path) {
  CheckDriveDesignator(path);
  const std::wstring wide = win32::Wide(path);
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = n ? ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) : 0;
  if (n == 0 || n >= full.size()) win32::Fail("find the folder", path, ::GetLastError());
  full.resize(n);
  return win32::Narrow(full.c_str(), full.size());
}

}  // namespace platform
