// The POSIX table: Windows-style engine paths on a case-sensitive file system.
//
// Mapping: "X:rest" goes through the drive map, a folder whose entries are
// named like a Wine prefix's dosdevices ("c:", "d:", each a folder or a link
// to one). The folder is $OXU_DRIVES, else $XDG_DATA_HOME/oxu/drives, else
// ~/.local/share/oxu/drives. Any other text is a POSIX path with "\" read as
// "/". On a drive, "." and ".." are taken on the text as Windows takes
// them: ".." at the drive's root stays there. Each part of a path that does
// not exist under its exact name is matched without regard to case against
// its folder's entries, as Windows would; the exact name is always tried
// first, so the common case costs one system call, and the entries of a few
// folders are remembered (FolderMemo), so a miss does not read the folder
// again.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_set>
#include <vector>

#if defined(__linux__)
#include <sys/sendfile.h>
#include <sys/statfs.h>
#endif

#include "platform/platform.h"

namespace platform {

struct File {
  int fd;
  std::string path;  // the engine path, for messages
};

namespace {

ErrorKind KindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::NotFound;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::AccessDenied;
    case EINVAL:
      return ErrorKind::InvalidArgument;
    default:
      return ErrorKind::Other;
  }
}

[[noreturn]] void Fail(const std::string& step, const std::string& path, int err) {
  char buffer[256];
  // The GNU variant returns the text; the XSI one fills the buffer.
  auto text = strerror_r(err, buffer, sizeof buffer);
  std::string reason;
  if constexpr (std::is_same_v<decltype(text), char*>) {
    reason = text;
  } else {
    reason = text == 0 ? buffer : "error " + std::to_string(err);
  }
  throw Error(KindOf(err), step, path, reason);
}

// Names match without regard to case by ASCII only, a deliberate subset of
// what Windows matches. Windows leaves file names to the file system, which
// folds them by its own Unicode table (NTFS keeps one per volume), so "é"
// finds "É" there; the engine folds keys by Windows-1252 (databank::
// UpperChar), the code page of its text. The bytes of a name here are the
// POSIX file system's, UTF-8 in practice, where a byte above 127 is part of
// a longer character: folding such bytes by Windows-1252 would join names
// that differ ("Ě" is C4 9A, "Ċ" is C4 8A, and Windows-1252 upper-cases 9A
// to 8A) and split characters, and no byte-wise fold does UTF-8 right. So a
// name with letters beyond ASCII must be written in the case it has on disk.
// WildcardMatch (platform.cpp) folds the same way.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string DriveMapDir() {
  if (const char* v = std::getenv("OXU_DRIVES"); v && *v) return v;
  std::string data = EnvOr("XDG_DATA_HOME", EnvOr("HOME", "") + "/.local/share");
  return data + "/oxu/drives";
}

void MakeDirs(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) Fail("create drive folder", path, errno);
  }
}

bool IsDriveText(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The folder that stands for drive `letter`, created when the map names none
// and `create` is set (else ""). Remembered per drive map, so that a path
// costs no extra look-up.
std::string DriveRoot(char letter, bool create = true) {
  static std::string cached_map;
  static std::string cached_roots[26];
  std::string map = DriveMapDir();
  if (map != cached_map) {
    cached_map = map;
    for (auto& r : cached_roots) r.clear();
  }
  std::string& known = cached_roots[Lower(letter) - 'a'];
  if (!known.empty()) return known;
  std::string root = map + "/" + Lower(letter) + ":";
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) {
    std::string upper = map + "/" + static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) + ":";
    if (::stat(upper.c_str(), &st) == 0) return known = upper;
    if (!create) return {};
    MakeDirs(root);
  }
  return known = root;
}

// Whether `path` is on a drive the map lacks. Reading such a path finds
// nothing, and must not create the drive: only writing a file on it does.
bool OnMissingDrive(const std::string& path) {
  if (!IsDriveText(path) && !IsUncPath(path)) return false;
  const std::string classic = ClassicPath(path);
  return IsDriveText(classic) && DriveRoot(classic[0], false).empty();
}

// Network paths map as Wine maps them: "\\server\share\x" is
// <drive map>/unc/server/share/x (the dosdevices/unc of a Wine prefix).
// Shares are never made here: one that is not in the map does not exist.
std::string ShareRoot() { return DriveMapDir() + "/unc"; }

// ---------------------------------------------------------------------------
// The names of a few folders, for matching without regard to case
//
// A name that does not exist as written is looked for among its folder's
// entries. Reading the folder for every such miss costs O(n) in a folder of
// n files, so creating n new files there would cost O(n^2). The names of a
// few folders are therefore remembered, and count while the folder's stamp
// (modification time to the nanosecond, device and inode) is the one taken
// just before they were read. The changes this process makes itself (a file
// created, renamed or deleted) are written into the memo in place, together
// with the folder's new stamp, so that a folder that grows by one file per
// operation is not read again each time. Whatever another process changes
// shows in the stamp, as long as the stamp can show it: a memo counts only
// while it can prove that it is current (Settled), else the folder is read.
// - A reading counts only when the stamp after it is the one before it:
//   a name added during the reading may be missing from it.
// - The changes of this process are written in only onto a memo that was
//   current just before them; another change meanwhile leaves the memo to
//   be read again.
// - File systems stamp with a coarse clock (one second; a few milliseconds
//   on kernels before Linux 6.13), so a folder can change without its stamp
//   changing. A stamp proves nothing until that clock has moved past it.
//   Linux 6.13 and later give every change that follows a look-up of the
//   stamp a stamp of its own (multigrain time stamps) on ext4, XFS, Btrfs
//   and tmpfs: there an unchanged stamp proves an unchanged folder at once.
// A memo also answers at most as many look-ups as it holds names, plus a
// few, and is then read anew, which keeps the cost of a miss O(1) amortised.

struct FolderStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t sec = 0;
  long nsec = 0;
  bool operator==(const FolderStamp&) const = default;
};

std::optional<FolderStamp> StampOfFolder(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderStamp{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

bool KernelHasMultigrainStamps() {
  static const bool has = [] {
    struct utsname u;
    int major = 0, minor = 0;
    if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 6 || (major == 6 && minor >= 13);
  }();
  return has;
}

// Whether the stamp `stamp` of folder `dir` proves that the folder has not
// changed since it was taken, for as long as it stays the same.
// Whether the file system of device `dev` (which holds `dir`) stamps every
// change apart, asked once per device.
bool FineStamps(const std::string& dir, dev_t dev) {
#if defined(__linux__)
  if (!KernelHasMultigrainStamps()) return false;
  static std::mutex mutex;
  static std::map<dev_t, bool> known;
  std::lock_guard<std::mutex> hold(mutex);
  if (const auto it = known.find(dev); it != known.end()) return it->second;
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  bool fine = false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
      fine = true;
      break;
    default:
      break;
  }
  return known[dev] = fine;
#else
  (void)dir;
  (void)dev;
  return false;
#endif
}

bool Settled(const std::string& dir, const FolderStamp& stamp) {
  if (FineStamps(dir, stamp.dev)) return true;
  // Elsewhere the clock that stamps a change may lag by its step: a stamp
  // counts once the time has moved past it by more than that. A stamp of
  // whole seconds comes from a file system that keeps no finer one.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t step_ns = stamp.nsec == 0 ? 2000000000 : 20000000;
  const std::int64_t age_ns = (static_cast<std::int64_t>(now.tv_sec) - stamp.sec) * 1000000000 + (now.tv_nsec - stamp.nsec);
  return age_ns > step_ns;
}

struct FoldedHash {
  std::size_t operator()(const std::string& s) const noexcept {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};
struct FoldedEqual {
  bool operator()(const std::string& a, const std::string& b) const noexcept { return SameIgnoringCase(a, b); }
};

// The key of a folder's native path text ("" is the working folder).
std::string FolderKey(const std::string& folder) { return folder.empty() ? "." : folder; }

// The folder and the last part of a native path.
std::pair<std::string, std::string> FolderOfNative(const std::string& native) {
  std::size_t cut = native.find_last_of('/');
  if (cut == std::string::npos) return {".", native};
  return {cut == 0 ? "/" : native.substr(0, cut), native.substr(cut + 1)};
}

class FolderMemo {
 public:
  // The entry of folder `dir` that equals `part` but for case, "" when
  // there is none; nothing when `dir` is no folder. `seen` receives the
  // folder's stamp that the answer stands on.
  std::optional<std::string> Find(const std::string& dir, const std::string& part, FolderStamp* seen = nullptr) {
    std::optional<FolderStamp> now = StampOfFolder(dir);
    if (!now) return std::nullopt;
    if (seen) *seen = *now;
    std::lock_guard<std::mutex> hold(mutex_);
    Entry& e = EntryOf(dir);
    if (!e.read || !(e.stamp == *now) || !e.settled || e.answers > e.names.size() + kSlack) {
      // The stamp was taken before the reading: a change during it shows
      // at the next look-up, and the reading does not count as current.
      e.names.clear();
      e.read = ReadFolder(dir, e.names);
      e.stamp = *now;
      const std::optional<FolderStamp> after = StampOfFolder(dir);
      e.settled = after && *after == *now && Settled(dir, *now);
      e.answers = 0;
    }
    ++e.answers;
    auto found = e.names.find(part);
    return found == e.names.end() ? std::string() : *found;
  }

  // The folder's stamp before a change of this process, when the memo holds
  // its names (Changed tells whether they were up to date).
  std::optional<FolderStamp> StampBefore(const std::string& dir) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!Holds(dir)) return std::nullopt;
    }
    return StampOfFolder(dir);
  }

  // After the change: the names the folder gained and lost, written in when
  // the memo's stamp is the one of before, that is when no one else changed
  // the folder since it was read.
  void Changed(const std::string& dir, const FolderStamp& before, const std::vector<std::string>& added,
               const std::vector<std::string>& removed) {
    std::optional<FolderStamp> after = StampOfFolder(dir);
    std::lock_guard<std::mutex> hold(mutex_);
    Entry* e = Holds(dir);
    if (!e) return;
    if (!after || !(e->stamp == before) || !e->settled) {
      e->read = false;
      return;
    }
    for (const auto& name : removed) {
      auto [from, to] = e->names.equal_range(name);
      for (auto it = from; it != to; ++it)
        if (*it == name) {
          e->names.erase(it);
          break;
        }
    }
    for (const auto& name : added) {
      auto [from, to] = e->names.equal_range(name);
      bool known = false;
      for (auto it = from; it != to && !known; ++it) known = *it == name;
      if (!known) e->names.insert(name);
    }
    e->stamp = *after;
    e->settled = Settled(dir, *after);
    e->answers += added.size() + removed.size();
  }

 private:
  static constexpr std::size_t kFolders = 8;
  static constexpr std::size_t kSlack = 64;

  struct Entry {
    std::string dir;
    bool read = false;
    bool settled = false;  // the stamp proves the names current (Settled)
    FolderStamp stamp;
    std::unordered_multiset<std::string, FoldedHash, FoldedEqual> names;
    std::size_t answers = 0;  // since the folder was read
    std::uint64_t used = 0;
  };

  static bool ReadFolder(const std::string& dir, std::unordered_multiset<std::string, FoldedHash, FoldedEqual>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (dirent* ent = ::readdir(d)) {
      if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) names.insert(ent->d_name);
    }
    ::closedir(d);
    return true;
  }

  Entry* Holds(const std::string& dir) {
    for (auto& e : entries_)
      if (e.read && e.dir == dir) return &e;
    return nullptr;
  }

  // The entry of `dir`, else the one used longest ago, emptied for it.
  Entry& EntryOf(const std::string& dir) {
    Entry* pick = nullptr;
    for (auto& e : entries_) {
      if (e.dir == dir) {
        pick = &e;
        break;
      }
      if (!pick || e.used < pick->used) pick = &e;
    }
    if (pick->dir != dir) {
      pick->dir = dir;
      pick->read = false;
    }
    pick->used = ++clock_;
    return *pick;
  }

  std::mutex mutex_;
  Entry entries_[kFolders];
  std::uint64_t clock_ = 0;
};

FolderMemo& Memo() {
  static FolderMemo memo;
  return memo;
}

// A change of folders' entries by this process: the names it adds and
// removes are given before, and `Done` after the change succeeded.
class OwnChange {
 public:
  // `seen`: the folder's stamp when the memo has just been found up to date.
  void Adds(const std::string& native, std::optional<FolderStamp> seen = std::nullopt) { Note(native, true, seen); }
  void Removes(const std::string& native) { Note(native, false, std::nullopt); }
  void Done() {
    for (const auto& f : folders_) Memo().Changed(f.dir, f.before, f.added, f.removed);
  }

 private:
  struct Folder {
    std::string dir;
    FolderStamp before;
    std::vector<std::string> added, removed;
  };
  void Note(const std::string& native, bool adds, std::optional<FolderStamp> seen) {
    auto [dir, name] = FolderOfNative(native);
    if (name.empty()) return;
    Folder* f = nullptr;
    for (auto& known : folders_)
      if (known.dir == dir) f = &known;
    if (!f) {
      std::optional<FolderStamp> before = seen ? seen : Memo().StampBefore(dir);
      if (!before) return;
      folders_.push_back(Folder{dir, *before, {}, {}});
      f = &folders_.back();
    }
    (adds ? f->added : f->removed).push_back(std::move(name));
  }
  std::vector<Folder> folders_;
};

std::string Join(const std::string& folder, const std::string& part) {
  if (folder.empty()) return part;
  return folder.back() == '/' ? folder + part : folder + "/" + part;
}

struct Split {
  std::string root;  // "" for a relative path, "/", a drive folder or the shares' folder
  std::vector<std::string> parts;
  bool folder_mark = false;  // the path ends with a separator
};

bool IsDots(std::string_view part) { return part == "." || part == ".."; }

// On a drive or a share, "." and ".." are taken on the text, as Windows
// takes them: ".." at the drive's root (or the share's) stays there (C:\.. is
// C:\), so no spelling leads out of the drive's folder, and ".." after a
// link goes back to the folder that holds the link. Any other path is the
// system's, ".." included. The system's own namespace is the same place:
// "\\?\C:\x" is "C:\x", "\\?\UNC\server\share\x" is "\\server\share\x".
Split SplitPath(const std::string& given) {
  const std::string path = ClassicPath(given);
  CheckDriveDesignator(path);
  Split sp;
  std::string_view rest = path;
  const bool drive = IsDriveText(path);
  const bool share = IsUncPath(path);
  std::size_t floor = 0;  // the parts ".." cannot take away: a share's server and name
  if (drive) {
    sp.root = DriveRoot(path[0]);
    rest.remove_prefix(2);
  } else if (share) {
    sp.root = ShareRoot();
    rest.remove_prefix(2);
    floor = 2;
  } else if (!rest.empty() && IsSeparator(rest.front())) {
    sp.root = "/";
  }
  const auto no_share = [&] {
    return Error(ErrorKind::InvalidArgument, "find the share of", given,
                 "a network path names a server and a share (\\\\server\\share)");
  };
  const bool textual = drive || share;
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (sp.parts.size() < floor) {
      if (part.empty() || IsDots(part)) throw no_share();
      sp.parts.emplace_back(part);
    } else if (textual && part == "..") {
      if (sp.parts.size() > floor) sp.parts.pop_back();
    } else if (!part.empty() && !(textual && part == ".")) {
      sp.parts.emplace_back(part);
    }
    i = j + 1;
  }
  if (sp.parts.size() < floor) throw no_share();
  sp.folder_mark = !rest.empty() && IsSeparator(rest.back()) && !sp.parts.empty();
  return sp;
}

// The native path with every part as written: right whenever the names
// exist in this case, which is the common case.
std::string DirectPath(const Split& sp) {
  std::string direct = sp.root;
  for (const auto& part : sp.parts) direct = Join(direct, part);
  return sp.folder_mark ? direct + "/" : direct;
}
std::string DirectPath(const std::string& path) { return DirectPath(SplitPath(path)); }

struct Located {
  std::string native;
  bool missing = false;  // some part exists under no case
  std::optional<FolderStamp> folder_seen;  // the stamp of the last part's folder, when the memo was up to date
};

// The native path of an engine path: each part that does not exist under
// its exact name is matched without regard to case. `direct_missing`: the
// caller has just found that the path as written does not exist.
Located Locate(const std::string& path, bool direct_missing = false) {
  Split sp = SplitPath(path);
  std::string direct = DirectPath(sp);
  struct stat st;
  if (direct.empty() || (!direct_missing && ::lstat(direct.c_str(), &st) == 0)) return {direct, false, {}};
  const std::string mark = sp.folder_mark ? "/" : "";

  // Most misses are a new name in a folder that exists as written.
  if (!sp.parts.empty() && !IsDots(sp.parts.back())) {
    std::string folder = sp.root;
    for (std::size_t i = 0; i + 1 < sp.parts.size(); ++i) folder = Join(folder, sp.parts[i]);
    FolderStamp seen;
    if (std::optional<std::string> match = Memo().Find(FolderKey(folder), sp.parts.back(), &seen)) {
      if (match->empty()) return {direct, true, seen};
      return {Join(folder, *match) + mark, false, {}};
    }
  }

  std::string current = sp.root;
  bool missing = false;
  for (const auto& part : sp.parts) {
    std::string candidate = Join(current, part);
    if (!missing && !IsDots(part) && ::lstat(candidate.c_str(), &st) != 0) {
      std::optional<std::string> match = Memo().Find(FolderKey(current), part);
      if (match && !match->empty())
        candidate = Join(current, *match);
      else
        missing = true;  // nothing below a missing part can exist
    }
    current = std::move(candidate);
  }
  return {current + mark, missing, {}};
}

std::string NativePath(const std::string& path) { return Locate(path).native; }

bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// Why a path on a share cannot be reached: its share is not in the drive
// map. "" for any other path, and for a share that is there.
std::string MissingShare(const std::string& path) {
  if (!IsUncPath(ClassicPath(path))) return {};
  const Split sp = SplitPath(path);
  const std::string share = "\\\\" + sp.parts[0] + "\\" + sp.parts[1];
  struct stat st;
  if (::stat(NativePath(share).c_str(), &st) == 0) return {};
  return "the share " + share + " is not in the drive map (" + Join(Join(ShareRoot(), sp.parts[0]), sp.parts[1]) +
         " does not exist)";
}

std::string LastPart(const std::string& native) {
  std::size_t cut = native.find_last_of('/');
  return cut == std::string::npos ? native : native.substr(cut + 1);
}

// Whether the permission bits let this process read a file of `st`. An
// access list may grant what the bits refuse, so false proves nothing.
bool BitsLetRead(const struct stat& st) {
  static const uid_t euid = ::geteuid();
  if (euid == 0) return true;
  if (st.st_uid == euid) return (st.st_mode & S_IRUSR) != 0;
  static const std::vector<gid_t> groups = [] {
    std::vector<gid_t> g(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    const int n = ::getgroups(static_cast<int>(g.size() - 1), g.data());
    g.resize(static_cast<std::size_t>(std::max(n, 0)));
    g.push_back(::getegid());
    return g;
  }();
  if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return (st.st_mode & S_IRGRP) != 0;
  return (st.st_mode & S_IROTH) != 0;
}

FileInfo InfoOf(const struct stat& st, const std::string& native) {
  FileInfo info;
  info.exists = true;
  info.regular = S_ISREG(st.st_mode);
  std::string last = LastPart(native);
  info.hidden = !last.empty() && last[0] == '.' && last != "." && last != "..";
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime = st.st_mtim.tv_sec;
  info.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  info.identity = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
  info.surely_readable = BitsLetRead(st);
  return info;
}

FileInfo PosixStat(const std::string& path) {
  if (OnMissingDrive(path)) return {};
  std::string native = DirectPath(path);
  struct stat st;
  int rc = ::stat(native.c_str(), &st);
  int err = rc != 0 ? errno : 0;
  if (rc != 0 && Missing(err)) {
    std::string matched = Locate(path, true).native;
    if (matched != native) {
      native = std::move(matched);
      rc = ::stat(native.c_str(), &st);
      err = rc != 0 ? errno : 0;
    }
  }
  if (rc != 0) {
    if (Missing(err) || err == ENAMETOOLONG || err == ELOOP) return {};
    Fail("look up", path, err);
  }
  return InfoOf(st, native);
}

// The folder part and the last part of an engine path ("C:x" is "C:" and "x").
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  CheckDriveDesignator(path);
  bool has_separator = path.find_first_of("\\/") != std::string::npos;
  if (IsDriveText(path) && !has_separator) return {path.substr(0, 2), path.substr(2)};
  auto [folder, last] = SplitLast(path);
  if (has_separator && folder.empty()) folder = "/";
  return {folder, last};
}

template <typename Visit>
void ForEachMatch(const std::string& pattern, Visit visit) {
  if (OnMissingDrive(pattern)) return;
  auto [folder, last] = FolderAndName(pattern);
  std::string native_dir = folder.empty() ? "." : NativePath(folder);
  if (native_dir.empty()) native_dir = ".";
  DIR* d = ::opendir(native_dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (!WildcardMatch(last, e->d_name)) continue;
    std::string full = native_dir + (native_dir.back() == '/' ? "" : "/") + e->d_name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!visit(std::string(e->d_name))) break;
  }
  ::closedir(d);
}

std::string PosixFindFirst(const std::string& path) {
  if (path.empty() || OnMissingDrive(path)) return {};
  auto [folder, last] = FolderAndName(path);
  if (last.empty()) return {};
  if (HasWildcard(last)) {
    std::string found;
    ForEachMatch(path, [&](std::string name) {
      found = std::move(name);
      return false;
    });
    return found;
  }
  std::string native = NativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string name = LastPart(native);
  if (name.empty() || name[0] == '.') return {};
  return name;
}

std::vector<std::string> PosixList(const std::string& pattern) {
  std::vector<std::string> names;
  ForEachMatch(pattern, [&](std::string name) {
    names.push_back(std::move(name));
    return true;
  });
  return names;
}

File* PosixOpen(const std::string& path, OpenMode mode) {
  int flags = O_CLOEXEC;
  const char* step = "open";
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; step = "open for reading"; break;
    case OpenMode::Append: flags |= O_RDWR | O_APPEND | O_CREAT; step = "open for appending"; break;
    case OpenMode::Truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; step = "open for writing"; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; step = "open for reading and writing"; break;
    case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; step = "create"; break;
    case OpenMode::ReadRegular: flags |= O_RDONLY | O_NONBLOCK; step = "open for copying"; break;
    case OpenMode::AppendOwn: flags |= O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW; step = "open for appending"; break;
  }
  // Modes that never create try the name as written first; the others must
  // find a file of another case before they would create a new one.
  const bool creates = mode == OpenMode::Append || mode == OpenMode::Truncate || mode == OpenMode::CreateNew ||
                       mode == OpenMode::AppendOwn;
  if (!creates && OnMissingDrive(path)) Fail(step, path, ENOENT);
  Located located = creates ? Locate(path) : Located{DirectPath(path), false, {}};
  std::string native = std::move(located.native);
  OwnChange change;
  if (located.missing) change.Adds(native, located.folder_seen);
  int fd;
  do fd = ::open(native.c_str(), flags, 0666); while (fd < 0 && errno == EINTR);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0 && located.missing) change.Done();
  if (fd < 0 && !creates && Missing(err)) {
    std::string matched = Locate(path, true).native;
    if (matched != native) {
      native = std::move(matched);
      do fd = ::open(native.c_str(), flags, 0666); while (fd < 0 && errno == EINTR);
      err = fd < 0 ? errno : 0;
    }
  }
  if (fd < 0 && Missing(err))
    if (const std::string why = MissingShare(path); !why.empty()) throw Error(ErrorKind::NotFound, step, path, why);
  if (fd < 0 && mode == OpenMode::AppendOwn && err == ELOOP)
    throw Error(ErrorKind::AccessDenied, step, path, "a link, which this file is never written through");
  if (fd < 0) Fail(step, path, err);
  if (mode == OpenMode::AppendOwn) {
    // A hard link is another name of someone's file: O_NOFOLLOW passes it.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
      ::close(fd);
      throw Error(ErrorKind::AccessDenied, step, path, "a link, which this file is never written through");
    }
  }
  if (mode == OpenMode::ReadRegular) {
    // Opened without waiting for a writer; only now is the type known. The
    // flag stays: reading an ordinary file never waits anyway.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw Error(ErrorKind::InvalidArgument, step, path, "not a regular file");
    }
  }
  if (mode == OpenMode::Read || mode == OpenMode::ReadWrite) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      Fail(step, path, EISDIR);
    }
  }
  return new File{fd, path};
}

std::size_t PosixRead(File* f, char* buffer, std::size_t size) {
  ssize_t n;
  do n = ::read(f->fd, buffer, size); while (n < 0 && errno == EINTR);
  if (n < 0) Fail("read", f->path, errno);
  return static_cast<std::size_t>(n);
}

std::size_t PosixReadAt(File* f, std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(f->fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("read", f->path, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void PosixWrite(File* f, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(f->fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", f->path, errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void PosixWriteAt(File* f, std::uint64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::pwrite(f->fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", f->path, errno);
    data += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

FileInfo PosixInfo(File* f) {
  struct stat st;
  if (::fstat(f->fd, &st) != 0) Fail("look up", f->path, errno);
  const std::size_t cut = f->path.find_last_of("\\/");
  return InfoOf(st, cut == std::string::npos ? f->path : f->path.substr(cut + 1));
}

std::uint64_t PosixSize(File* f) {
  struct stat st;
  if (::fstat(f->fd, &st) != 0) Fail("look up", f->path, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void PosixSync(File* f) {
  if (::fsync(f->fd) != 0) Fail("flush to disk", f->path, errno);
}

void PosixClose(File* f) {
  if (!f) return;
  ::close(f->fd);
  delete f;
}

void SyncFolderOf(const std::string& native) {
  std::size_t cut = native.find_last_of('/');
  std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : native.substr(0, cut));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void PosixRename(const std::string& from, const std::string& to) {
  std::string a = NativePath(from), b = NativePath(to);
  OwnChange change;
  change.Removes(a);
  change.Adds(b);
  if (::rename(a.c_str(), b.c_str()) != 0) Fail("rename to \"" + to + "\"", from, errno);
  change.Done();
}

// The new file of a rewrite is its writer's, in the writer's group: it
// takes the owner, group and permissions of the file it replaces, so that
// every account keeps the access it had. Only the owner (for a group it
// belongs to) or an administrator may give a file to another user or group;
// where the system refuses, the file is not replaced at all.
void KeepOwnerAndMode(const std::string& native, const struct stat& old, const std::string& to) {
  int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("replace", to, errno);
  struct stat now;
  int err = ::fstat(fd, &now) != 0 ? errno : 0;
  if (!err && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, now.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid, old.st_gid) != 0)
    err = errno;
  // After the owner: a change of owner clears the set-ID bits.
  if (!err && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  ::close(fd);
  if (err == EPERM)
    throw Error(ErrorKind::AccessDenied, "replace", to,
                "the new content cannot keep the databank's owner (user " + std::to_string(old.st_uid) +
                    ") and group (" + std::to_string(old.st_gid) +
                    "), so only they or an administrator may rewrite it; nothing was written");
  if (err) Fail("replace", to, err);
}

void PosixReplace(const std::string& from, const std::string& to) {
  std::string a = NativePath(from), b = NativePath(to);
  struct stat st;
  if (::stat(b.c_str(), &st) == 0) KeepOwnerAndMode(a, st, to);
  OwnChange change;
  change.Removes(a);
  change.Adds(b);
  if (::rename(a.c_str(), b.c_str()) != 0) Fail("replace", to, errno);
  change.Done();
  SyncFolderOf(b);
}

void PosixRemove(const std::string& path) {
  std::string native = NativePath(path);
  OwnChange change;
  change.Removes(native);
  if (::unlink(native.c_str()) != 0) Fail("delete", path, errno);
  change.Done();
}

void PosixCopy(const std::string& from, const std::string& to) {
  std::string a = NativePath(from);
  Located destination = Locate(to);
  const std::string& b = destination.native;
  int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("open for copying", from, errno);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    Fail("open for copying", from, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    Fail("open for copying", from, EISDIR);
  }
  // Opening the target empties it: a target that is the source itself
  // (another case, "..", a link, the drive map's own path) would lose its
  // content before it is read. The same file is the same device and inode,
  // however it is reached. Same error as on Windows (win32.cpp).
  struct stat target;
  if (::stat(b.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
    ::close(in);
    throw Error(ErrorKind::InvalidArgument, "copy \"" + from + "\" to", to, "source and target are one file");
  }
  OwnChange change;
  if (destination.missing) change.Adds(b, destination.folder_seen);
  int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    Fail("create copy", to, err);
  }
  if (destination.missing) change.Done();
  std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
  bool kernel = true;
  while (left > 0) {
    ssize_t n = -1;
#if defined(__linux__)
    if (kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, left, 0);
      if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    }
#else
    kernel = false;
#endif
    if (!kernel) {
      char buffer[1 << 16];
      n = ::read(in, buffer, sizeof buffer);
      if (n > 0) {
        ssize_t w = 0;
        while (w < n) {
          ssize_t k = ::write(out, buffer + w, static_cast<std::size_t>(n - w));
          if (k < 0 && errno == EINTR) continue;
          if (k < 0) {
            int err = errno;
            ::close(in);
            ::close(out);
            Fail("write copy", to, err);
          }
          w += k;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(in);
      ::close(out);
      Fail("copy", from, err);
    }
    if (n == 0) break;  // the source shrank under us
    left -= static_cast<std::uint64_t>(n);
  }
  ::close(in);
  if (::close(out) != 0) Fail("write copy", to, errno);
}

std::optional<std::string> PosixGetEnv(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  if (name == "TEMP") {
    // Windows always sets TEMP; here it comes from the POSIX equivalents.
    if (const char* v = std::getenv("TMPDIR"); v && *v) return std::string(v);
    return std::string("/tmp");
  }
  return std::nullopt;
}

std::string PosixProgramDir() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string exe(buffer, static_cast<std::size_t>(n));
  std::size_t cut = exe.find_last_of('/');
  return cut == 0 ? "/" : exe.substr(0, cut);
}

LocalTime PosixNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  double since = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + ts.tv_nsec / 1e9;
  t.seconds_since_midnight = static_cast<float>(since);
  return t;
}

void PosixSleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::uint32_t PosixProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// The last part's links are followed here rather than by realpath, so that
// a link to a file that does not exist yet leads to the name it will have.
// The real path of the folder `folder` (native), remembered per text: it
// changes only when the folder, or a link on the way, does, and then the
// folder that the text reaches (device and inode), or what the remembered
// path names (now a link, or another folder), is another. Two looks instead
// of one per part of the path.
bool RealFolder(const std::string& folder, std::string* real) {
  struct Known {
    std::string real;
    dev_t dev;
    ino_t ino;
  };
  static std::mutex mutex;
  static std::map<std::string, Known> known;
  struct stat by_text;
  if (::stat(folder.c_str(), &by_text) != 0) return false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (const auto it = known.find(folder); it != known.end() && it->second.dev == by_text.st_dev &&
                                            it->second.ino == by_text.st_ino) {
      // The remembered path must reach the folder itself, not through a
      // link that took the name meanwhile.
      struct stat by_real;
      if (::lstat(it->second.real.c_str(), &by_real) == 0 && S_ISDIR(by_real.st_mode) &&
          by_real.st_dev == by_text.st_dev && by_real.st_ino == by_text.st_ino) {
        *real = it->second.real;
        return true;
      }
    }
  }
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) return false;
  std::lock_guard<std::mutex> hold(mutex);
  if (known.size() >= 256) known.clear();
  known[folder] = Known{resolved, by_text.st_dev, by_text.st_ino};
  *real = resolved;
  return true;
}

std::string PosixRealPath(const std::string& path) {
  if (const std::string why = MissingShare(path); !why.empty()) throw Error(ErrorKind::NotFound, "resolve", path, why);
  std::string native = DirectPath(path);
  if (native.empty()) Fail("resolve", path, ENOENT);
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) {
      // Another case of a name that is not there as written (the first
      // look only).
      if (hops > 0 || !Missing(errno)) break;
      std::string matched = Locate(path, true).native;
      if (matched == native) break;
      // The folders as the file system holds them, even for a new name.
      native = std::move(matched);
      if (::lstat(native.c_str(), &st) != 0) break;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 40) Fail("resolve", path, ELOOP);
    char target[PATH_MAX];
    ssize_t n = ::readlink(native.c_str(), target, sizeof target - 1);
    if (n < 0) Fail("resolve", path, errno);
    std::string next(target, static_cast<std::size_t>(n));
    if (next.empty() || next[0] != '/') {
      std::size_t cut = native.find_last_of('/');
      next = (cut == std::string::npos ? std::string() : native.substr(0, cut + 1)) + next;
    }
    native = std::move(next);
  }
  // The last part is no link (or does not exist): the real path of its
  // folder and its name.
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  std::size_t cut = native.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : native.substr(0, cut));
  std::string name = cut == std::string::npos ? native : native.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") {
    char resolved[PATH_MAX];
    if (::realpath(native.c_str(), resolved)) return resolved;
    Fail("resolve", path, errno);
  }
  std::string real;
  if (!RealFolder(folder, &real)) Fail("resolve", path, errno);
  return real == "/" ? real + name : real + "/" + name;
}

// Every writer of the folder's databanks must be able to open the lock file
// for writing (a write lock needs it), whatever its umask: a new lock file
// takes the read and write permissions of its folder, and its group. It is
// made whole under a name of its own and then linked into place, so that no
// writer ever meets it with the creator's private permissions (a writer
// killed between the create and the change of permissions would leave it
// so for good).
mode_t LockModeOf(const struct stat& folder) { return (folder.st_mode & 0666) | 0600; }

std::string LockTempName(const std::string& native) {
  static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  char tag[48];
  std::snprintf(tag, sizeof tag, ".%ld-%08llx.new", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random() & 0xFFFFFFFF));
  return native + tag;
}

// Puts a new lock file at `native`; false when another process put one
// there first.
bool CreateLockFile(const std::string& native, const std::string& path) {
  const std::string dir = FolderOfNative(native).first;
  struct stat folder;
  if (::stat(dir.c_str(), &folder) != 0) Fail("create the lock file", path, errno);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = LockTempName(native);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt == 16)) Fail("create the lock file", path, errno);
  }
  struct stat own;
  // The group of a set-group-ID folder is given by the system; elsewhere
  // the creator's own group would shut out the folder's group.
  if (::fstat(fd, &own) == 0 && own.st_gid != folder.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
  int err = ::fchmod(fd, LockModeOf(folder)) != 0 ? errno : 0;
  ::close(fd);
  if (!err && ::link(temp.c_str(), native.c_str()) != 0) {
    err = errno;
    // A file system without hard links: a rename that replaces nothing.
#if defined(__linux__)
    if (err != EEXIST && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, native.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST) err = EEXIST;
#endif
  }
  ::unlink(temp.c_str());
  if (err == EEXIST) return false;
  if (err) Fail("create the lock file", path, err);
  return true;
}

File* PosixOpenLock(const std::string& path) {
  // The lock file's name is always written as it is made: no look-up of
  // other cases before the open, which follows no link.
  const std::string native = DirectPath(path);
  for (;;) {
    int fd = ::open(native.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return new File{fd, path};
    if (errno == EINTR) continue;
    if (errno != ENOENT) Fail("open the lock file", path, errno);
    CreateLockFile(native, path);  // by this process or another: open it
  }
}

FileId PosixIdentity(File* f) {
  struct stat st;
  if (::fstat(f->fd, &st) != 0) Fail("look up", f->path, errno);
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Open-file-description locks belong to the open file, not to the process:
// another descriptor of the same file, opened and closed elsewhere in the
// program, leaves them alone (a classic fcntl lock would go with it), and
// unlike flock they are byte ranges that NFS and SMB clients pass on to the
// server. The system waits for them only without limit: a waiting writer
// asks again and again, with pauses short enough that the byte changes
// hands soon after it is free.
bool PosixTryLockByte(File* f, std::uint64_t offset) {
  int rc;
#if defined(F_OFD_SETLK)
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  do rc = ::fcntl(f->fd, F_OFD_SETLK, &range); while (rc != 0 && errno == EINTR);
#else
  // Without them, the whole file: coarser, never wrong.
  (void)offset;
  do rc = ::flock(f->fd, LOCK_EX | LOCK_NB); while (rc != 0 && errno == EINTR);
#endif
  if (rc == 0) return true;
  if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK) Fail("lock", f->path, errno);
  return false;
}

void PosixLockByte(File* f, std::uint64_t offset) {
  if (PosixTryLockByte(f, offset)) return;
  const int limit_ms = LockWaitMs();
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  long pause_us = 20;
  for (;;) {
    timespec pause{0, pause_us * 1000};
    ::nanosleep(&pause, nullptr);
    if (pause_us < 1000) pause_us *= 2;
    if (PosixTryLockByte(f, offset)) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited_ms >= limit_ms) FailLockWait(f->path, limit_ms);
  }
}

void PosixTouch(File* f) {
  static std::int64_t last_ns = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  if (ns <= last_ns) ns = last_ns + 1;
  last_ns = ns;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time as it is
  times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  if (::futimens(f->fd, times) == 0) return;
  // Only the owner may choose the time; whoever may write the file may set
  // the current one.
  if ((errno != EPERM && errno != EACCES) || ::futimens(f->fd, nullptr) != 0)
    Fail("set the write time of", f->path, errno);
}

void PosixTruncate(File* f, std::uint64_t size) {
  int rc;
  do rc = ::ftruncate(f->fd, static_cast<off_t>(size)); while (rc != 0 && errno == EINTR);
  if (rc != 0) Fail("cut back", f->path, errno);
}

// The umask, read without changing it where the system tells it
// (/proc/self/status); elsewhere set back at once.
mode_t Umask() {
  static const mode_t mask = [] {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      unsigned value = 0;
      bool found = false;
      while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &value) == 1;
      std::fclose(status);
      if (found) return static_cast<mode_t>(value);
    }
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

void PosixCopyAttributes(File* source, File* copy, const std::string& replaced) {
  // A repair keeps who may do what with the file it replaces: its owner,
  // group and permissions, as far as this process may give them (root may;
  // another account keeps the permissions, and the group when it is one of
  // its own). A new file takes the source's permissions less the umask.
  struct stat old;
  if (!replaced.empty() && ::lstat(NativePath(replaced).c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    struct stat now;
    if (::fstat(copy->fd, &now) != 0) Fail("look up", copy->path, errno);
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
      if (::fchown(copy->fd, old.st_uid, old.st_gid) != 0 && ::fchown(copy->fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not this process's to give: the copy stays its own.
      }
    }
    if (::fchmod(copy->fd, old.st_mode & 0777) != 0) Fail("set the permissions of", copy->path, errno);
    return;
  }
  struct stat st;
  if (::fstat(source->fd, &st) != 0) Fail("look up", source->path, errno);
  if (::fchmod(copy->fd, (st.st_mode & 0777) & ~Umask()) != 0) Fail("set the permissions of", copy->path, errno);
}

void PosixMakeReplaceable(const std::string&) {}

bool PosixReplaceAtRestart(const std::string&, const std::string&) { return false; }
std::optional<FileId> PosixIdentityAt(const std::string& path) {
  // The name as written first, as every look-up: one system call when it is there.
  struct stat st;
  if (::lstat(DirectPath(path).c_str(), &st) != 0 &&
      (!Missing(errno) || ::lstat(Locate(path, true).native.c_str(), &st) != 0))
    return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<std::string> PosixListHidden(const std::string& pattern) {
  std::vector<std::string> names;
  if (OnMissingDrive(pattern)) return names;
  auto [folder, last] = FolderAndName(pattern);
  std::string native_dir = folder.empty() ? "." : NativePath(folder);
  if (native_dir.empty()) native_dir = ".";
  DIR* d = ::opendir(native_dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!WildcardMatch(last, e->d_name)) continue;
    struct stat st;
    if (::lstat(Join(native_dir, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// A folder's databanks may be writable for more accounts than the folder
// itself (a databank of mode 0666 in a folder that only its owner may
// write): each of them must be able to take the locks.
std::string PosixShareLock(const std::string& path) {
  PosixClose(PosixOpenLock(path));
  const std::string native = NativePath(path);
  const std::string dir = FolderOfNative(native).first;
  struct stat folder;
  if (::stat(dir.c_str(), &folder) != 0) Fail("look up", dir, errno);
  mode_t writers = folder.st_mode & 0222;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      struct stat st;
      if (::lstat(Join(dir, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) writers |= st.st_mode & 0222;
    }
    ::closedir(d);
  }
  mode_t mode = 0600 | ((writers & 0020) ? 0060 : (folder.st_mode & 0040)) | ((writers & 0002) ? 0006 : (folder.st_mode & 0004));
  int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("open the lock file", path, errno);
  int err = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) err = errno;
  if (!err && st.st_gid != folder.st_gid && ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0) err = errno;
  if (!err && ::fchmod(fd, mode) != 0) err = errno;
  ::close(fd);
  if (err) Fail("share the lock file", path, err);
  char bits[10] = "---------";
  const char rwx[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400 >> i)) bits[i] = rwx[i];
  std::string group = std::to_string(folder.st_gid);
  if (const struct group* g = ::getgrgid(folder.st_gid)) group = g->gr_name;
  return std::string(bits) + " group " + group;
}

bool PosixSyncFileSystem(const std::string& folder) {
#if defined(__linux__)
  const std::string native = NativePath(folder);
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("flush the file system of", folder, errno);
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) Fail("flush the file system of", folder, err);
  return true;
#else
  (void)folder;
  return false;
#endif
}

void PosixSyncFolder(const std::string& folder) {
  const std::string native = NativePath(folder);
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("flush the folder", folder, errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) Fail("flush the folder", folder, err);
}

std::uint64_t PosixCopyRange(File* from, File* to, std::uint64_t offset, std::uint64_t size) {
#if defined(__linux__)
  loff_t in = static_cast<loff_t>(offset), out = static_cast<loff_t>(offset);
  for (;;) {
    const ssize_t n = ::copy_file_range(from->fd, &in, to->fd, &out, size, 0);
    if (n >= 0) return static_cast<std::uint64_t>(n);
    if (errno == EINTR) continue;
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) return 0;
    Fail("copy", from->path, errno);
  }
#else
  (void)from, (void)to, (void)offset, (void)size;
  return 0;
#endif
}

std::pair<std::uint64_t, std::uint64_t> PosixDataExtent(File* f, std::uint64_t offset, std::uint64_t size) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  const off_t data = ::lseek(f->fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO) return {size, size};  // nothing but a hole up to the end
    return {offset, size};                    // the file system cannot tell
  }
  const off_t hole = ::lseek(f->fd, data, SEEK_HOLE);
  if (hole < 0) return {static_cast<std::uint64_t>(data), size};
  return {static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)};
#else
  (void)f;
  return {offset, size};
#endif
}

// Every member by name, in the order of Vfs: a function that the platform
// layer gains and this table lacks stops the build.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
#endif
const Vfs kPosix = {
    .name = "posix",
    .stat = PosixStat,
    .find_first = PosixFindFirst,
    .list = PosixList,
    .open = PosixOpen,
    .read = PosixRead,
    .read_at = PosixReadAt,
    .write = PosixWrite,
    .write_at = PosixWriteAt,
    .size = PosixSize,
    .info = PosixInfo,
    .sync = PosixSync,
    .close = PosixClose,
    .rename = PosixRename,
    .replace = PosixReplace,
    .remove = PosixRemove,
    .copy = PosixCopy,
    .getenv = PosixGetEnv,
    .program_dir = PosixProgramDir,
    .now = PosixNow,
    .sleep_ms = PosixSleepMs,
    .process_id = PosixProcessId,
    .real_path = PosixRealPath,
    .open_lock = PosixOpenLock,
    .identity = PosixIdentity,
    .lock_byte = PosixLockByte,
    .try_lock_byte = PosixTryLockByte,
    .touch = PosixTouch,
    .truncate = PosixTruncate,
    .copy_attributes = PosixCopyAttributes,
    .make_replaceable = PosixMakeReplaceable,
    .replace_at_restart = PosixReplaceAtRestart,
    .identity_at = PosixIdentityAt,
    .list_hidden = PosixListHidden,
    .share_lock = PosixShareLock,
    .sync_file_system = PosixSyncFileSystem,
    .sync_folder = PosixSyncFolder,
    .copy_range = PosixCopyRange,
    .data_extent = PosixDataExtent,
#if defined(__linux__)
    .flushes_file_systems = true,
#else
    .flushes_file_systems = false,
#endif
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

const Vfs& NativeVfs() { return kPosix; }

std::optional<Room> RoomOf(const std::string& path) {
  const std::string native = NativePath(path);
  struct statvfs fs;
  struct stat st;
  if (::statvfs(native.c_str(), &fs) != 0 || ::stat(native.c_str(), &st) != 0) return std::nullopt;
  return Room{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize};
}

// The drive map read backwards: the drive or share whose folder holds the
// real path of `path`.
std::string AbsolutePath(const std::string& path) {
  const std::string classic = ClassicPath(path);
  if (IsDriveText(classic) || IsUncPath(classic)) return path;
  std::string real;
  try {
    real = PosixRealPath(path);
  } catch (const Error& e) {
    throw Error(e.kind(), "find the folder", path, e.reason());
  }
  const auto below = [&](const std::string& root) -> std::optional<std::string> {
    char resolved[PATH_MAX];
    if (!::realpath(root.c_str(), resolved)) return std::nullopt;
    const std::string r = resolved;
    if (real == r) return std::string();
    if (real.size() > r.size() && real.compare(0, r.size(), r) == 0 && (r == "/" || real[r.size()] == '/'))
      return real.substr(r == "/" ? r.size() - 1 : r.size());
    return std::nullopt;
  };
  const auto windows = [](std::string rest) {
    for (char& c : rest)
      if (c == '/') c = '\\';
    return rest;
  };
  const std::string map = DriveMapDir();
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const std::string root = DriveRoot(letter, false);
    if (root.empty()) continue;
    if (const std::optional<std::string> rest = below(root))
      return std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":" + (rest->empty() ? "\\" : windows(*rest));
  }
  if (DIR* servers = ::opendir(ShareRoot().c_str())) {
    std::optional<std::string> found;
    while (dirent* server = ::readdir(servers)) {
      if (server->d_name[0] == '.' || found) continue;
      const std::string server_dir = Join(ShareRoot(), server->d_name);
      DIR* shares = ::opendir(server_dir.c_str());
      if (!shares) continue;
      while (dirent* share = ::readdir(shares)) {
        if (share->d_name[0] == '.' || found) continue;
        if (const std::optional<std::string> rest = below(Join(server_dir, share->d_name)))
          found = std::string("\\\\") + server->d_name + "\\" + share->d_name + windows(*rest);
      }
      ::closedir(shares);
    }
    ::closedir(servers);
    if (found) return *found;
  }
  throw Error(ErrorKind::InvalidArgument, "find the drive of", path,
              "it lies on no drive of the drive map " + map + " (name it as a drive path, C:\\...)");
}

}  // namespace platform
