// What the POSIX table's name lookup (posix_names.cpp) gives its file
// operations (posix_files.cpp): engine paths as native paths, the memo of
// folder names that this process's own changes keep current, and the
// failure of a system call as platform::Error.
#pragma once

#include <sys/stat.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {

// Throws the failure `err` (an errno value) of `step` on `path`.
[[noreturn]] void Fail(const std::string& step, const std::string& path, int err);
// Whether `err` says that the path, or a folder on its way, does not exist.
bool Missing(int err);

// Whether `path` is on a drive the map lacks. Reading such a path finds
// nothing, and must not create the drive: only writing a file on it does.
bool OnMissingDrive(const std::string& path);

// A folder's identity and modification time, to the nanosecond.
struct FolderStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t sec = 0;
  long nsec = 0;
  bool operator==(const FolderStamp&) const = default;
};

// The folder and the last part of a native path.
std::pair<std::string, std::string> FolderOfNative(const std::string& native);
// `part` below the native folder `folder`.
std::string Join(const std::string& folder, const std::string& part);

// A change of folders' entries by this process: the names it adds and
// removes are given before, and `Done` after the change succeeded.
class OwnChange {
 public:
  // `seen`: the folder's stamp when the memo has just been found up to date.
  void Adds(const std::string& native, std::optional<FolderStamp> seen = std::nullopt);
  void Removes(const std::string& native);
  void Done();

 private:
  struct Folder {
    std::string dir;
    FolderStamp before;
    std::vector<std::string> added, removed;
  };
  void Note(const std::string& native, bool adds, std::optional<FolderStamp> seen);
  std::vector<Folder> folders_;
};

// The native path with every part as written: right whenever the names
// exist in this case, which is the common case.
std::string DirectPath(const std::string& path);

struct Located {
  std::string native;
  bool missing = false;  // some part exists under no case
  std::optional<FolderStamp> folder_seen;  // the stamp of the last part's folder, when the memo was up to date
};

// The native path of an engine path: each part that does not exist under
// its exact name is matched without regard to case. `direct_missing`: the
// caller has just found that the path as written does not exist.
Located Locate(const std::string& path, bool direct_missing = false);
// Locate's native path.
std::string NativePath(const std::string& path);

// Why a path on a share cannot be reached: its share is not in the drive
// map. "" for any other path, and for a share that is there.
std::string MissingShare(const std::string& path);

// The attributes of a file of `st` at the native path (or name) `native`,
// as stat gives them.
FileInfo InfoOf(const struct stat& st, const std::string& native);

// The table's look-ups of names (see Vfs).
FileInfo PosixStat(const std::string& path);
std::string PosixFindFirst(const std::string& path);
std::vector<std::string> PosixList(const std::string& pattern);
std::string PosixRealPath(const std::string& path);
std::optional<FileId> PosixIdentityAt(const std::string& path);
std::vector<std::string> PosixListHidden(const std::string& pattern);

}  // namespace platform::posix
