// The POSIX table's names: Windows-style engine paths on a case-sensitive
// file system.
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
// again. The file operations on the paths found here are in posix_files.cpp.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

#if defined(__linux__)
#include <sys/statfs.h>
#endif

#include "platform/platform.h"
#include "posix_names.h"

namespace platform {
namespace posix {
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

}  // namespace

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

namespace {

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

}  // namespace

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

bool OnMissingDrive(const std::string& path) {
  if (!IsDriveText(path) && !IsUncPath(path)) return false;
  const std::string classic = ClassicPath(path);
  return IsDriveText(classic) && DriveRoot(classic[0], false).empty();
}

std::pair<std::string, std::string> FolderOfNative(const std::string& native) {
  std::size_t cut = native.find_last_of('/');
  if (cut == std::string::npos) return {".", native};
  return {cut == 0 ? "/" : native.substr(0, cut), native.substr(cut + 1)};
}

void OwnChange::Adds(const std::string& native, std::optional<FolderStamp> seen) { Note(native, true, seen); }
void OwnChange::Removes(const std::string& native) { Note(native, false, std::nullopt); }
void OwnChange::Done() {
  for (const auto& f : folders_) Memo().Changed(f.dir, f.before, f.added, f.removed);
}

void OwnChange::Note(const std::string& native, bool adds, std::optional<FolderStamp> seen) {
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

std::string Join(const std::string& folder, const std::string& part) {
  if (folder.empty()) return part;
  return folder.back() == '/' ? folder + part : folder + "/" + part;
}

std::string DirectPath(const std::string& path) { return DirectPath(SplitPath(path)); }

Located Locate(const std::string& path, bool direct_missing) {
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

std::string MissingShare(const std::string& path) {
  if (!IsUncPath(ClassicPath(path))) return {};
  const Split sp = SplitPath(path);
  const std::string share = "\\\\" + sp.parts[0] + "\\" + sp.parts[1];
  struct stat st;
  if (::stat(NativePath(share).c_str(), &st) == 0) return {};
  return "the share " + share + " is not in the drive map (" + Join(Join(ShareRoot(), sp.parts[0]), sp.parts[1]) +
         " does not exist)";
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

// The last part's links are followed here rather than by realpath, so that
// a link to a file that does not exist yet leads to the name it will have.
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

}  // namespace posix

using namespace posix;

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
