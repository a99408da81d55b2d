// The Windows table's file operations.
//
// Sharing. Every file is opened with FILE_SHARE_READ | FILE_SHARE_WRITE |
// FILE_SHARE_DELETE, so a reader never keeps another process from writing,
// renaming or deleting a databank. Replacing a file that another process
// holds open takes a rename with POSIX semantics (Windows 10 1809 on NTFS);
// elsewhere the rename waits a little for the readers (MoveReplacing).
//
// Positions. Each open file keeps its own position for Read and Write, and
// every transfer names its offset (OVERLAPPED), so ReadAt and WriteAt leave
// the sequential position alone, like pread and pwrite.
//
// Paths reach the system through win32_names.h.

// Windows 10 names (FileRenameInfoEx); each is tried at run time, and
// older systems get the classic calls.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A000006
#include "win32_names.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "win32_paths.h"

namespace platform {
struct File {
  HANDLE handle;
  std::uint64_t position;  // of the next Read or Write
  bool append;             // every write goes to the end
  bool locked;             // holds the lock of LockByte until closed
  std::uint64_t lock_offset;  // of that lock
  std::string path;        // the engine path, for messages
};

using namespace win32;

namespace {

// The largest single transfer; ReadFile and WriteFile count in DWORDs.
constexpr DWORD kMaxTransfer = 1u << 30;

// How long a rename waits for readers of the file it replaces (see
// MoveReplacing).
constexpr DWORD kOpenTargetWaitMs = 2000;

// ---------------------------------------------------------------------------
// Files

// A name beginning with "." is hidden on POSIX systems; a file created under
// such a name is hidden here too, so that the engine's temporary files stay
// out of directory lookups on both. (Wine reports such files as hidden in
// any case.)
bool DotName(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/:");
  std::size_t at = cut == std::string::npos ? 0 : cut + 1;
  return at < path.size() && path[at] == '.';
}

DWORD NewFileAttributes(const std::string& path) {
  return DotName(path) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
}

File* WinOpen(const std::string& path, OpenMode mode) {
  DWORD access = 0, disposition = 0;
  const char* step = "open";
  switch (mode) {
    case OpenMode::Read:
      access = GENERIC_READ, disposition = OPEN_EXISTING, step = "open for reading";
      break;
    case OpenMode::Append:
      // Append data only: the system puts every write at the end.
      access = GENERIC_READ | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, disposition = OPEN_ALWAYS,
      step = "open for appending";
      break;
    case OpenMode::Truncate:
      // Opened and then cut, rather than CREATE_ALWAYS, which refuses
      // hidden files and resets a file's attributes.
      access = GENERIC_WRITE, disposition = OPEN_ALWAYS, step = "open for writing";
      break;
    case OpenMode::ReadWrite:
      access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_EXISTING, step = "open for reading and writing";
      break;
    case OpenMode::CreateNew:
      access = GENERIC_READ | GENERIC_WRITE, disposition = CREATE_NEW, step = "create";
      break;
    case OpenMode::ReadRegular:
      access = GENERIC_READ, disposition = OPEN_EXISTING, step = "open for copying";
      break;
    case OpenMode::AppendOwn:
      access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, disposition = OPEN_ALWAYS,
      step = "open for appending";
      break;
  }
  RefuseDevice(step, path);
  // A link at the name is opened itself, and refused below.
  const DWORD own = mode == OpenMode::AppendOwn ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  HANDLE h = ::CreateFileW(SystemPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, NewFileAttributes(path) | own, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    // A file deleted while another process still has it open keeps its name
    // until that process closes it, and refuses everything meanwhile: the
    // name is taken, as far as an exclusive create is concerned.
    if (mode == OpenMode::CreateNew && err == ERROR_ACCESS_DENIED) {
      DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES || ::GetLastError() == ERROR_ACCESS_DENIED) err = ERROR_FILE_EXISTS;
    }
    Fail(step, path, err);
  }
  if (mode == OpenMode::ReadRegular) {
    // A folder, a device or a pipe is no file to copy.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::CloseHandle(h);
      throw Error(ErrorKind::InvalidArgument, step, path, "not a regular file");
    }
  }
  if (mode == OpenMode::AppendOwn) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        info.nNumberOfLinks > 1) {
      ::CloseHandle(h);
      throw Error(ErrorKind::AccessDenied, step, path, "a link, which this file is never written through");
    }
  }
  if (mode == OpenMode::Truncate && !::SetEndOfFile(h)) {
    DWORD err = ::GetLastError();
    ::CloseHandle(h);
    Fail(step, path, err);
  }
  return new File{h, 0, mode == OpenMode::Append || mode == OpenMode::AppendOwn, false, 0, path};
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
std::size_t ReadFrom(File* f, std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD want = size - done > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size - done);
    DWORD got = 0;
    OVERLAPPED o = At(offset + done);
    if (!::ReadFile(f->handle, buffer + done, want, &got, &o)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      Fail("read", f->path, err);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::size_t WinRead(File* f, char* buffer, std::size_t size) {
  std::size_t n = ReadFrom(f, f->position, buffer, size);
  f->position += n;
  return n;
}

std::size_t WinReadAt(File* f, std::uint64_t offset, char* buffer, std::size_t size) {
  return ReadFrom(f, offset, buffer, size);
}

void WriteTo(File* f, const std::uint64_t* offset, const char* data, std::size_t size) {
  std::uint64_t at = offset ? *offset : 0;
  while (size > 0) {
    DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    DWORD done = 0;
    OVERLAPPED o = At(at);
    if (!::WriteFile(f->handle, data, want, &done, offset ? &o : nullptr))
      Fail("write", f->path, ::GetLastError());
    if (done == 0) Fail("write", f->path, ERROR_WRITE_FAULT);
    data += done;
    at += done;
    size -= done;
  }
  if (offset) f->position = at;
}

void WinWrite(File* f, const char* data, std::size_t size) {
  if (f->append) {
    WriteTo(f, nullptr, data, size);
  } else {
    std::uint64_t at = f->position;
    WriteTo(f, &at, data, size);
  }
}

void WinWriteAt(File* f, std::uint64_t offset, const char* data, std::size_t size) {
  std::uint64_t keep = f->position;
  WriteTo(f, &offset, data, size);
  f->position = keep;
}

FileInfo WinInfo(File* f) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(f->handle, &data)) Fail("look up", f->path, ::GetLastError());
  FileInfo info = InfoOf(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
  info.identity = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32 | data.nFileIndexLow) ^
                  (static_cast<std::uint64_t>(data.dwVolumeSerialNumber) << 40);
  return info;
}

std::uint64_t WinSize(File* f) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(f->handle, &size)) Fail("look up", f->path, ::GetLastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

void WinSync(File* f) {
  if (!::FlushFileBuffers(f->handle)) Fail("flush to disk", f->path, ::GetLastError());
}

void WinClose(File* f) {
  if (!f) return;
  if (f->locked) {
    // Closing would release the lock too, but only when the system gets to
    // it; the next waiter should not wait for that.
    OVERLAPPED o = At(f->lock_offset);
    ::UnlockFileEx(f->handle, 0, 1, 0, &o);
  }
  ::CloseHandle(f->handle);
  delete f;
}

// ---------------------------------------------------------------------------
// Whole files

// Puts the file `source` in the place of `target`, replacing it.
//
// First with POSIX semantics (Windows 10 1809 and later, NTFS): the name
// changes hands at once, and processes that have the old file open go on
// reading it. Where the system has no such rename (older systems, other file
// systems, Wine) it answers "invalid parameter" or "not supported", and the
// classic MoveFileEx does the work. That one refuses to replace a file that
// some process holds open, however it shares it; since every reader of this
// engine closes its files before its operation returns, such a refusal is
// waited out for a while before it counts.
DWORD MoveReplacing(const std::wstring& source, const std::wstring& target, DWORD flags) {
  HANDLE h = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    BOOL done = ::SetFileInformationByHandle(h, FileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
    DWORD err = done ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(h);
    if (done) return ERROR_SUCCESS;
    if (err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION &&
        err != ERROR_CALL_NOT_IMPLEMENTED && err != ERROR_ACCESS_DENIED)
      return err;
  }
  DWORD pause = 1, waited = 0;
  for (;;) {
    if (::MoveFileExW(source.c_str(), target.c_str(), flags)) return ERROR_SUCCESS;
    DWORD err = ::GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || waited >= kOpenTargetWaitMs) return err;
    // Refused: by a reader of the target, or for good (a read-only target,
    // a folder without write permission). Only the first passes.
    DWORD target_attributes = ::GetFileAttributesW(target.c_str());
    if (target_attributes == INVALID_FILE_ATTRIBUTES || (target_attributes & FILE_ATTRIBUTE_READONLY)) return err;
    ::Sleep(pause);
    waited += pause;
    pause = pause < 64 ? pause * 2 : 64;
  }
}

void WinRename(const std::string& from, const std::string& to) {
  RefuseDevice("rename to \"" + to + "\"", from);
  RefuseDevice("rename to \"" + to + "\"", to);
  // Written through: the rename is on the disk when the call returns.
  if (DWORD err = MoveReplacing(SystemPath(from), SystemPath(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    Fail("rename to \"" + to + "\"", from, err);
}

void WinReplace(const std::string& from, const std::string& to) {
  RefuseDevice("replace", to);
  const std::wstring source = SystemPath(from), target = SystemPath(to);
  // The new file takes over the attributes that the user gave the old one
  // (not those of its own temporary name); both lie in one folder, so they
  // inherit the same permissions.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD old_attributes = ::GetFileAttributesW(target.c_str());
  DWORD new_attributes = ::GetFileAttributesW(source.c_str());
  if (new_attributes != INVALID_FILE_ATTRIBUTES) {
    DWORD wanted = (new_attributes & ~(kKept | FILE_ATTRIBUTE_NORMAL)) |
                   (old_attributes != INVALID_FILE_ATTRIBUTES ? old_attributes & kKept : NewFileAttributes(to) & kKept);
    if (wanted != (new_attributes & ~FILE_ATTRIBUTE_NORMAL))
      ::SetFileAttributesW(source.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL);
  }
  // ReplaceFileW gives the new file the old one's security descriptor
  // (owner and access list), attributes and creation time, where a rename
  // would leave it its own, inherited from the folder: every account keeps
  // the access it had. Without a backup file, a failure leaves the old file
  // as it was; the rename below then does the work (a reader that opened
  // the old file without FILE_SHARE_DELETE, a file system without it).
  if (old_attributes != INVALID_FILE_ATTRIBUTES &&
      ::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    HANDLE folder = ::CreateFileW(SystemPath(SplitLast(to).first.empty() ? "." : SplitLast(to).first).c_str(),
                                  GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
      ::FlushFileBuffers(folder);
      ::CloseHandle(folder);
    }
    return;
  }
  // The caller has flushed the new content; write-through makes the rename
  // itself durable before the call returns.
  if (DWORD err = MoveReplacing(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    Fail("replace", to, err);
}

void WinRemove(const std::string& path) {
  RefuseDevice("delete", path);
  if (!::DeleteFileW(SystemPath(path).c_str())) Fail("delete", path, ::GetLastError());
}

// ---------------------------------------------------------------------------
// Process environment

std::optional<std::string> WinGetEnv(const std::string& name) {
  const std::wstring wide = Wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) return Narrow(buffer.data(), n);
    buffer.resize(n);  // n counts the terminating zero here
  }
}

std::string WinProgramDir() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ".";
    if (n < buffer.size()) {
      // A program started from a share names itself "\\server\share\...",
      // "\\?\UNC\server\share\..." or (Wine) "UNC\server\share\...": all
      // become the classic form, which the engine takes for a path by itself.
      std::string exe = Narrow(buffer.data(), n);
      if (exe.size() > 4 && (exe[0] == 'U' || exe[0] == 'u') && (exe[1] == 'N' || exe[1] == 'n') &&
          (exe[2] == 'C' || exe[2] == 'c') && exe[3] == '\\')
        exe = "\\\\" + exe.substr(4);
      exe = ClassicPath(exe);
      std::size_t cut = exe.find_last_of("\\/");
      if (cut == std::string::npos) return ".";
      // A program in a drive's root folder: "C:" + "\Database_IO.log" still
      // names the file in that root.
      return exe.substr(0, cut);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The system clock in 100-nanosecond ticks since 1601, as finely as the
// system keeps it (GetSystemTimePreciseAsFileTime from Windows 8 on).
std::int64_t ClockTicks() {
  using Reader = VOID(WINAPI*)(LPFILETIME);
  static const Reader precise = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC f = kernel ? ::GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
    return reinterpret_cast<Reader>(reinterpret_cast<void (*)()>(f));
  }();
  FILETIME t;
  if (precise)
    precise(&t);
  else
    ::GetSystemTimeAsFileTime(&t);
  return TicksOf(t);
}

LocalTime WinNow() {
  // One reading of the system clock, turned into local time, so that the
  // date, the time and the fraction belong together.
  const std::int64_t ticks = ClockTicks();
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  SYSTEMTIME utc_parts, local;
  if (!::FileTimeToSystemTime(&utc, &utc_parts) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc_parts, &local))
    ::GetLocalTime(&local);
  LocalTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  double fraction = static_cast<double>(ticks % 10000000) / 1e7;
  double since = local.wHour * 3600.0 + local.wMinute * 60.0 + local.wSecond + fraction;
  t.seconds_since_midnight = static_cast<float>(since);
  return t;
}

void WinSleepMs(int ms) { ::Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

std::uint32_t WinProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

File* WinOpenLock(const std::string& path) {
  RefuseDevice("open the lock file", path);
  // Hidden, so that the directory lookup never lists it; opening a lock
  // file never follows a reparse point at its name. A lock file deleted
  // while its holder has it open keeps its name and refuses every open
  // until the holder closes it: such a refusal is waited out for a while.
  DWORD waited = 0;
  for (;;) {
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return new File{h, 0, false, false, 0, path};
    const DWORD err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED || waited >= kOpenTargetWaitMs) Fail("open the lock file", path, err);
    ::Sleep(5);
    waited += 5;
  }
}

FileId WinIdentity(File* f) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(f->handle, &info)) Fail("look up", f->path, ::GetLastError());
  return FileId{info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The lock belongs to the handle: another handle of this process waits like
// any other process. A process that dies releases it. LockFileEx waits on a
// synchronous handle only without limit: a waiting writer asks again and
// again, with short pauses.
bool WinTryLockByte(File* f, std::uint64_t offset) {
  OVERLAPPED o = At(offset);
  if (!::LockFileEx(f->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) Fail("lock", f->path, err);
    return false;
  }
  f->locked = true;
  f->lock_offset = offset;
  return true;
}

void WinLockByte(File* f, std::uint64_t offset) {
  const int limit_ms = LockWaitMs();
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    OVERLAPPED o = At(offset);
    if (::LockFileEx(f->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) break;
    const DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) Fail("lock", f->path, err);
    const ULONGLONG waited = ::GetTickCount64() - start;
    if (waited >= static_cast<ULONGLONG>(limit_ms)) FailLockWait(f->path, limit_ms);
    ::Sleep(1);
  }
  f->locked = true;
  f->lock_offset = offset;
}

// The lock file takes its access list from its folder, as every file made
// there does: whoever may create or write files in the folder may open it.
std::string WinShareLock(const std::string& path) {
  WinClose(WinOpenLock(path));
  return "access as inherited from the folder";
}

void WinTouch(File* f) {
  static std::int64_t last = 0;
  std::int64_t ticks = ClockTicks();
  if (ticks <= last) ticks = last + 1;
  last = ticks;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  if (!::SetFileTime(f->handle, nullptr, nullptr, &t)) Fail("set the write time of", f->path, ::GetLastError());
}

// An append handle has no right to set the end of the file: a second
// handle with write access does it.
void WinTruncate(File* f, std::uint64_t size) {
  HANDLE h = f->handle;
  HANDLE writable = INVALID_HANDLE_VALUE;
  if (f->append) {
    writable = ::ReOpenFile(f->handle, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writable == INVALID_HANDLE_VALUE) Fail("cut back", f->path, ::GetLastError());
    h = writable;
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  const BOOL ok = ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
  const DWORD err = ::GetLastError();
  if (writable != INVALID_HANDLE_VALUE) ::CloseHandle(writable);
  if (!ok) Fail("cut back", f->path, err);
}

// What a copy takes from its source, as the system's own copy does.
constexpr DWORD kCopiedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The copy takes the security of its folder, as the system's own copy into
// that folder gives it (it was created there); only the attributes come
// from the source, also at a repair.
void WinCopyAttributes(File* source, File* copy, const std::string&) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(source->handle, &info)) Fail("look up", source->path, ::GetLastError());
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = info.dwFileAttributes & kCopiedAttributes;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(copy->handle, FileBasicInfo, &basic, sizeof basic))
    Fail("set the attributes of", copy->path, ::GetLastError());
}

void WinMakeReplaceable(const std::string& path) {
  RefuseDevice("take the read-only attribute off", path);
  const std::wstring native = SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY))
    return;
  const DWORD wanted = attributes & ~FILE_ATTRIBUTE_READONLY;
  if (!::SetFileAttributesW(native.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL))
    Fail("take the read-only attribute off", path, ::GetLastError());
}

// In use: held open by a program without delete sharing (opening it for
// deletion meets a sharing violation), or mapped as a running program or a
// loaded library (it opens for deletion, yet cannot be replaced). A target
// that cannot even be opened for deletion, for its permissions, is no file
// in use: that is not put off to a restart.
bool WinReplaceAtRestart(const std::string& from, const std::string& to) {
  if (IsDevice(from) || IsDevice(to)) return false;
  const std::wstring source = SystemPath(from), target = SystemPath(to);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return false;
  HANDLE h = ::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (::GetLastError() != ERROR_SHARING_VIOLATION) return false;
  } else {
    ::CloseHandle(h);
  }
  // Written to the system's list of renames at start-up, which only an
  // administrator may change: anyone else is refused here.
  return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) != 0;
}

// Only an administrator may flush a whole volume: each file is flushed
// before it is closed instead.
bool WinSyncFileSystem(const std::string&) { return false; }

// Renames are written through (MOVEFILE_WRITE_THROUGH).
void WinSyncFolder(const std::string&) {}

// Copies go through this process (in large blocks), where their bytes are
// checksummed anyway.
std::uint64_t WinCopyRange(File*, File*, std::uint64_t, std::uint64_t) { return 0; }

std::pair<std::uint64_t, std::uint64_t> WinDataExtent(File*, std::uint64_t offset, std::uint64_t size) {
  return {offset, size};
}

// Every member by name, in the order of Vfs: a function that the platform
// layer gains and this table lacks stops the build.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
#endif
const Vfs kWin32 = {
    .name = "win32",
    .stat = WinStat,
    .find_first = WinFindFirst,
    .list = WinList,
    .open = WinOpen,
    .read = WinRead,
    .read_at = WinReadAt,
    .write = WinWrite,
    .write_at = WinWriteAt,
    .size = WinSize,
    .info = WinInfo,
    .sync = WinSync,
    .close = WinClose,
    .rename = WinRename,
    .replace = WinReplace,
    .remove = WinRemove,
    .getenv = WinGetEnv,
    .program_dir = WinProgramDir,
    .now = WinNow,
    .sleep_ms = WinSleepMs,
    .process_id = WinProcessId,
    .real_path = WinRealPath,
    .open_lock = WinOpenLock,
    .identity = WinIdentity,
    .lock_byte = WinLockByte,
    .try_lock_byte = WinTryLockByte,
    .touch = WinTouch,
    .truncate = WinTruncate,
    .copy_attributes = WinCopyAttributes,
    .make_replaceable = WinMakeReplaceable,
    .replace_at_restart = WinReplaceAtRestart,
    .identity_at = WinIdentityAt,
    .list_hidden = WinListHidden,
    .share_lock = WinShareLock,
    .sync_file_system = WinSyncFileSystem,
    .sync_folder = WinSyncFolder,
    .copy_range = WinCopyRange,
    .data_extent = WinDataExtent,
    .flushes_file_systems = false,
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

const Vfs& NativeVfs() { return kWin32; }

std::optional<Room> RoomOf(const std::string& path) {
  const std::wstring native = SystemPath(path);
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  // The volume by the serial number of the volume that holds the folder.
  std::vector<wchar_t> root(native.size() + 2);
  DWORD serial = 0;
  if (!::GetVolumePathNameW(native.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
      !::GetVolumeInformationW(root.data(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
    serial = 0;
  return Room{serial, static_cast<std::uint64_t>(available.QuadPart)};
}

}  // namespace platform
