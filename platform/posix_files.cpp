// The POSIX table's file operations: opening, reading and writing files,
// renames and removals (which keep the folder memo of posix_names.cpp
// current), locks, copies inside the system, and the process environment.
// Paths become native paths through posix_names.h.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include "platform/platform.h"
#include "posix_names.h"

namespace platform {

struct File {
  int fd;
  std::string path;  // the engine path, for messages
};

using namespace posix;

namespace {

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
}  // namespace platform
