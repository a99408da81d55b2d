// The operating-system layer under the databank engine and the installer.
//
// Every path that crosses this interface is an engine path: Windows-style
// text ("C:\OXU\Foo.Component", "\x", "sub\x"). On Windows it is handed to
// the system as it is. On POSIX systems "\" and "/" both separate parts, a
// text that starts with a drive letter and ":" maps through the drive map
// (a folder of one entry per drive: $OXU_DRIVES, else
// $XDG_DATA_HOME/oxu/drives, else ~/.local/share/oxu/drives; see the top of
// posix_names.cpp), any other text is a POSIX path, and names match without regard
// to ASCII case when the exact name does not exist (Windows folds all
// letters, by the file system's table; see Lower in posix_names.cpp).
//
// The system is reached through one table of functions, `Vfs`. The engine
// calls only the thin wrappers below, which go through the table in force;
// tests swap in a table of their own (a fault-injecting one, a settable
// clock) with `SetVfs`.
//
// Failures are thrown as `platform::Error`, which names the step, the path
// and the system's error text. Missing files are no failures where a
// function's contract says so (`Stat`, `FindFirst`).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What went wrong, as far as callers need to tell cases apart.
enum class ErrorKind { NotFound, AlreadyExists, AccessDenied, InvalidArgument, Other };

class Error : public std::runtime_error {
 public:
  // `step` says what was attempted ("open for reading", "rename"), `path`
  // which file, `reason` the system's text. The engine operations running
  // at the time of construction (see OperationScope) are recorded too.
  Error(ErrorKind kind, std::string step, std::string path, std::string reason);

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& operation() const noexcept { return operation_; }
  const std::string& step() const noexcept { return step_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  ErrorKind kind_;
  std::string operation_, step_, path_, reason_;
};

// Marks the engine operation that is running on this thread, so that an
// Error thrown below it can name it ("Query > RemoveEntry > Set"). Nests.
class OperationScope {
 public:
  explicit OperationScope(const char* name) noexcept;
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
  static std::string Current();
};

struct FileInfo {
  bool exists = false;     // something is there (file, folder, anything)
  bool regular = false;    // an ordinary file
  bool hidden = false;     // hidden or system (Windows attributes; a leading "." on POSIX)
  std::uint64_t size = 0;
  std::int64_t mtime = 0;       // last write, seconds since the Unix epoch
  std::uint32_t mtime_nsec = 0;  // its sub-second part, where the system keeps one
  std::uint64_t identity = 0;   // changes when another file takes the name (inode, file index)
  // The permissions shown let this process read it (POSIX owner, group and
  // other bits, or an administrator); false where the attributes cannot
  // tell (an access list may still grant it; Windows): open it to know.
  bool surely_readable = false;
};

// Which file an open file is: equal for every path that reaches the same
// file (device and inode; volume serial number and file index).
struct FileId {
  std::uint64_t volume = 0, index = 0;
  auto operator<=>(const FileId&) const = default;
};

// A moment of the local clock, all parts taken at one reading.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  float seconds_since_midnight = 0.0f;  // single precision, as the I/O log wants it
};

enum class OpenMode {
  Read,       // existing file, read only
  Append,     // create if missing; every write goes to the end; reads allowed
  Truncate,   // create or empty, write
  ReadWrite,  // existing file, read and write at positions
  CreateNew,  // create; fails with AlreadyExists when something is there, a link included
  // Existing ordinary file, read only, opened without waiting (a FIFO or a
  // device would block an ordinary open): anything else fails with
  // InvalidArgument, "not a regular file".
  ReadRegular,
  // Create if missing; every write goes to the end. Never through a link
  // at the path, and never into a file with other names (hard links):
  // either fails with AccessDenied, "a link". For files that a planted link
  // must not redirect (the I/O log).
  AppendOwn,
};

struct File;  // an open file, owned by the table that opened it

struct Vfs {
  const char* name;

  FileInfo (*stat)(const std::string& path);
  // The directory lookup: the name (without folder, in the case the file
  // system holds it) of the first ordinary, non-hidden file matching `path`,
  // whose last part may hold "*" and "?"; "" when there is none.
  std::string (*find_first)(const std::string& path);
  // Every such name, in no particular order.
  std::vector<std::string> (*list)(const std::string& pattern);

  File* (*open)(const std::string& path, OpenMode mode);
  std::size_t (*read)(File* f, char* buffer, std::size_t size);  // 0 at the end
  std::size_t (*read_at)(File* f, std::uint64_t offset, char* buffer, std::size_t size);
  void (*write)(File* f, const char* data, std::size_t size);  // all of it, or throws
  void (*write_at)(File* f, std::uint64_t offset, const char* data, std::size_t size);
  std::uint64_t (*size)(File* f);
  // The attributes of an open file, as stat gives them for its path.
  FileInfo (*info)(File* f);
  void (*sync)(File* f);  // data on disk
  void (*close)(File* f);  // never throws; frees f

  void (*rename)(const std::string& from, const std::string& to);  // replaces `to`
  // Atomically puts `from` in the place of the existing file `to`, keeping
  // the owner, group and permissions of `to` (on Windows its security
  // descriptor and attributes), and makes the change durable. Where the
  // system does not let this process give `from` the owner and group of
  // `to` (a member of a shared group rewriting another member's file), it
  // fails with AccessDenied before `to` is touched.
  void (*replace)(const std::string& from, const std::string& to);
  void (*remove)(const std::string& path);

  std::optional<std::string> (*getenv)(const std::string& name);
  std::string (*program_dir)();
  LocalTime (*now)();
  void (*sleep_ms)(int milliseconds);
  std::uint32_t (*process_id)();

  // The path of the file that `path` reaches, with every link followed (in
  // the folders and the last part), "." and ".." and doubled separators
  // resolved and the folders named as the file system holds them. For a
  // name that does not exist (yet), the real path of its folder and the
  // name as the link or the caller spells it. Fails with NotFound when the
  // folder does not exist.
  std::string (*real_path)(const std::string& path);
  // Opens the lock file at `path` for lock_byte, creating it when missing
  // (hidden; on POSIX readable and writable for whoever may read and write
  // its folder, in the group of the folder). The file never exists under
  // its name with other permissions, not even for a moment. Never follows
  // a link at `path`. Never writes the file.
  File* (*open_lock)(const std::string& path);
  FileId (*identity)(File* f);
  // Waits until this open file holds the exclusive lock of the byte at
  // `offset` (POSIX open-file-description locks, LockFileEx on Windows:
  // both reach other computers through SMB and NFSv4 servers). Closing the
  // file releases it; so does the death of the process. Two open files of
  // one lock file exclude each other, also within one process. A file holds
  // one such lock at most. Waits at most LockWaitMs(): a holder that is
  // stopped (a debugger, a suspended computer on the share) must not hold
  // every other writer for ever. Then fails (ErrorKind::Other, step "wait
  // for the lock", the lock file's path).
  void (*lock_byte)(File* f, std::uint64_t offset);
  // The same without waiting: true when this open file now holds the lock,
  // false when another holds it.
  bool (*try_lock_byte)(File* f, std::uint64_t offset);

  // Sets the file's last-write time to now, to the finest step the system
  // keeps, and later than any time this process set before. File systems
  // stamp writes with a coarse clock (a few milliseconds on ext4), so two
  // writes of equal length could otherwise leave equal times. Setting an
  // explicit time needs the file's ownership: for a file of another owner
  // the system's current time is set instead.
  void (*touch)(File* f);

  // Cuts the file back to `size` bytes (never longer than it is), whatever
  // mode it was opened in: a failed append is undone this way.
  void (*truncate)(File* f, std::uint64_t size);

  // Gives `copy`, a new file holding a copy of `source` that is to replace
  // the file at `replaced` (which need not exist; "": none is there), the attributes that the
  // system's own copy gives a copy: on Windows the read-only, hidden, system
  // and archive attributes of `source`, whatever the copy's own (temporary)
  // name gave it; on POSIX the owner, group and permission bits of the file
  // it replaces where the system lets this process give them, else the
  // permission bits of `source` less the umask, as cp gives them.
  void (*copy_attributes)(File* source, File* copy, const std::string& replaced);
  // Takes the read-only attribute off the file at `path` (Windows), so that
  // an installer can replace or delete it; nothing where a file's own
  // permissions stop neither (POSIX). Nothing when there is no file.
  void (*make_replaceable)(const std::string& path);
  // When the file at `to` is in use by another program (held open without
  // delete sharing, a loaded program or library), so that it cannot be
  // replaced now, arranges for the system to move `from` over it at the
  // next restart and answers true. False, arranging nothing, when `to` is
  // not in use, when the system does not allow it (Windows, for a user who
  // is no administrator) or has no such thing (POSIX).
  bool (*replace_at_restart)(const std::string& from, const std::string& to);
  // The identity of the file at `path` itself (a link at it is not
  // followed); nothing when nothing is there. With `identity`, tells whether
  // a name still leads to a file that is open.
  std::optional<FileId> (*identity_at)(const std::string& path);
  // The names of the ordinary files (no links, no folders) in the folder of
  // `pattern` that match its last part ("*" and "?", as `list`), hidden
  // ones included.
  std::vector<std::string> (*list_hidden)(const std::string& pattern);
  // Makes the lock file at `path` (creating it when missing, as open_lock
  // does) readable and writable for every account that may write its
  // folder or an ordinary file in it, so that every writer of the folder's
  // databanks can take their locks. Returns what it granted, as text.
  std::string (*share_lock)(const std::string& path);

  // Durability in batches, the way package managers make it: files written
  // first, then flushed together, renamed, and each folder flushed once.
  // Flushes every written file of the file system that holds the folder
  // `folder` (syncfs) and answers true; false, flushing nothing, where the
  // system has no such thing (Windows: flush each file with `sync` before
  // closing it).
  bool (*sync_file_system)(const std::string& folder);
  // Makes the names that changed in the folder `folder` (renames, creates)
  // durable (POSIX: fsync of the folder; Windows: nothing, renames are
  // written through).
  void (*sync_folder)(const std::string& folder);
  // Copies up to `size` bytes from `from` at `offset` to `to` at the same
  // offset inside the system (copy_file_range: a clone or a server-side
  // copy where the file system offers one, no pass through this process);
  // the bytes copied, fewer only at the end of `from`. 0 with nothing done
  // where the system cannot do it for these files (other file systems, no
  // such call): the caller copies by reading and writing.
  std::uint64_t (*copy_range)(File* from, File* to, std::uint64_t offset, std::uint64_t size);
  // Where the data of a file with holes lies: the first offset at or after
  // `offset` that holds data (the size when none does), and the offset of
  // the hole that ends that data. {offset, size} where the system cannot
  // tell (all of it is data).
  std::pair<std::uint64_t, std::uint64_t> (*data_extent)(File* f, std::uint64_t offset, std::uint64_t size);
  // Whether sync_file_system flushes (else each file is to be flushed
  // before it is closed).
  bool flushes_file_systems;
};

// The table of this build's operating system.
const Vfs& NativeVfs();
// The table in force; SetVfs(nullptr) restores the native one.
const Vfs& CurrentVfs();
void SetVfs(const Vfs* vfs);

// Wrappers: the only way the engine reaches the system.
inline FileInfo Stat(const std::string& path) { return CurrentVfs().stat(path); }
inline std::string FindFirst(const std::string& path) { return CurrentVfs().find_first(path); }
inline std::vector<std::string> List(const std::string& pattern) { return CurrentVfs().list(pattern); }
inline File* Open(const std::string& path, OpenMode mode) { return CurrentVfs().open(path, mode); }
inline std::size_t Read(File* f, char* buffer, std::size_t size) { return CurrentVfs().read(f, buffer, size); }
inline std::size_t ReadAt(File* f, std::uint64_t offset, char* buffer, std::size_t size) {
  return CurrentVfs().read_at(f, offset, buffer, size);
}
inline void Write(File* f, std::string_view data) { CurrentVfs().write(f, data.data(), data.size()); }
inline void WriteAt(File* f, std::uint64_t offset, std::string_view data) {
  CurrentVfs().write_at(f, offset, data.data(), data.size());
}
inline std::uint64_t Size(File* f) { return CurrentVfs().size(f); }
inline void Sync(File* f) { CurrentVfs().sync(f); }
inline void Close(File* f) { CurrentVfs().close(f); }
inline FileInfo Info(File* f) { return CurrentVfs().info(f); }
inline void Rename(const std::string& from, const std::string& to) { CurrentVfs().rename(from, to); }
inline void Replace(const std::string& from, const std::string& to) { CurrentVfs().replace(from, to); }
inline void Remove(const std::string& path) { CurrentVfs().remove(path); }
inline std::optional<std::string> GetEnv(const std::string& name) { return CurrentVfs().getenv(name); }
inline std::string ProgramDir() { return CurrentVfs().program_dir(); }
inline LocalTime Now() { return CurrentVfs().now(); }
inline void SleepMs(int milliseconds) { CurrentVfs().sleep_ms(milliseconds); }
inline std::uint32_t ProcessId() { return CurrentVfs().process_id(); }
inline std::string RealPath(const std::string& path) { return CurrentVfs().real_path(path); }
inline File* OpenLock(const std::string& path) { return CurrentVfs().open_lock(path); }
inline FileId Identity(File* f) { return CurrentVfs().identity(f); }
inline void LockByte(File* f, std::uint64_t offset) { CurrentVfs().lock_byte(f, offset); }
inline bool TryLockByte(File* f, std::uint64_t offset) { return CurrentVfs().try_lock_byte(f, offset); }
inline void Touch(File* f) { CurrentVfs().touch(f); }
inline void Truncate(File* f, std::uint64_t size) { CurrentVfs().truncate(f, size); }
inline void CopyAttributes(File* source, File* copy, const std::string& replaced) {
  CurrentVfs().copy_attributes(source, copy, replaced);
}
inline void MakeReplaceable(const std::string& path) { CurrentVfs().make_replaceable(path); }
inline bool ReplaceAtRestart(const std::string& from, const std::string& to) {
  return CurrentVfs().replace_at_restart(from, to);
}
inline std::optional<FileId> IdentityAt(const std::string& path) { return CurrentVfs().identity_at(path); }
inline std::vector<std::string> ListHidden(const std::string& pattern) { return CurrentVfs().list_hidden(pattern); }
inline std::string ShareLock(const std::string& path) { return CurrentVfs().share_lock(path); }
inline bool SyncFileSystem(const std::string& folder) { return CurrentVfs().sync_file_system(folder); }
inline void SyncFolder(const std::string& folder) { CurrentVfs().sync_folder(folder); }
inline std::uint64_t CopyRange(File* from, File* to, std::uint64_t offset, std::uint64_t size) {
  return CurrentVfs().copy_range(from, to, offset, size);
}
inline std::pair<std::uint64_t, std::uint64_t> DataExtent(File* f, std::uint64_t offset, std::uint64_t size) {
  return CurrentVfs().data_extent(f, offset, size);
}

// How long lock_byte waits: the seconds that the environment variable
// kLockWaitVariable gives (fractions allowed, at most a day), else
// kDefaultLockWaitSeconds.
inline constexpr char kLockWaitVariable[] = "OXU_LOCK_WAIT";
inline constexpr int kDefaultLockWaitSeconds = 60;
int LockWaitMs();
// The failure of lock_byte when the time ran out.
[[noreturn]] void FailLockWait(const std::string& lock_path, int limit_ms);

// The file system that holds the folder `path`: which one (equal for every
// folder on it) and the bytes this process may still write there; nullopt
// when the system cannot tell. Not in the table: nothing in the engine
// depends on it.
struct Room {
  std::uint64_t volume = 0;
  std::uint64_t free = 0;
};
std::optional<Room> RoomOf(const std::string& path);

// `path` as an absolute engine path, for a program that takes a folder on
// its command line: a path on a drive or a share as it is; a path relative
// to the working folder, or (POSIX) a path of the system, as the path on
// the drive or share of the drive map that holds it ("/home/u/drives/c:/OXU"
// is "C:\OXU"), or on Windows the full path. Throws InvalidArgument naming
// `path` when it lies on no drive of the map, and NotFound when its folder
// does not exist.
std::string AbsolutePath(const std::string& path);

// Closes an open file when it goes out of scope.
class FileGuard {
 public:
  explicit FileGuard(File* f = nullptr) noexcept : f_(f) {}
  ~FileGuard() { reset(); }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  File* get() const noexcept { return f_; }
  File* release() noexcept { File* f = f_; f_ = nullptr; return f; }
  void reset(File* f = nullptr) noexcept {
    if (f_) Close(f_);
    f_ = f;
  }

 private:
  File* f_;
};

// Path text helpers shared by both implementations.
bool IsSeparator(char c) noexcept;
bool HasWildcard(std::string_view text) noexcept;
// Wildcard match of a whole name ("*" any run, "?" one character), blind to
// ASCII case only; bytes above 127 match exactly.
bool WildcardMatch(std::string_view pattern, std::string_view name) noexcept;
// Splits an engine path at its last separator: the folder part (without the
// separator; "" when there is none) and the last part.
std::pair<std::string, std::string> SplitLast(std::string_view path);
// A path that begins with two separators names its place by itself: a
// network path ("\\server\share\x") or a path in the system's own namespace
// ("\\?\C:\x", "\\?\UNC\server\share\x", "\\.\C:\x"). It is never taken
// relative to a folder, whatever it holds.
bool IsUncPath(std::string_view path) noexcept;
// The path in its classic form, as the system also gives it back: "\\?\C:\x"
// and "\\.\C:\x" are "C:\x", "\\?\UNC\server\share\x" is "\\server\share\x";
// any other path as it is.
std::string ClassicPath(std::string_view path);
// The first part of `path` that Windows takes for a device in every folder:
// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any case, alone or
// with an extension ("nul.txt", "Com1 .log"); "" when no part is one. Such a
// name opens the device, never a file.
std::string ReservedDeviceName(std::string_view path);
// A path whose second character is ":" (or whose first is) starts with a
// drive designator, as Windows reads paths; it must be a letter ("C:\x",
// "c:x"). Throws InvalidArgument naming `path` for any other ("1:\x",
// ":\x"): such a path names no drive, and is no path relative to the
// working folder either.
void CheckDriveDesignator(const std::string& path);

}  // namespace platform
