#include "databank/lock.h"

#include <cstdio>
#include <map>

#include "databank/databank.h"
#include "databank/text.h"

namespace databank {
namespace detail {
namespace {

// A lock as the system sees it: one byte of one lock file.
struct LockKey {
  platform::FileId file;
  std::uint64_t offset = 0;
  auto operator<=>(const LockKey&) const = default;
};

struct Held {
  platform::File* file = nullptr;
  int depth = 0;
  std::string lock_path;
};

// The locks this process holds. An operation that calls another on the same
// databank (AppendSerial and its Set) must not wait for itself: the system
// lock is taken once and counted. Keyed by what the system locks, since two
// open files of one lock file exclude each other even within this process:
// two databanks whose names give the same byte share one lock here too.
std::map<LockKey, Held>& HeldLocks() {
  static std::map<LockKey, Held> held;
  return held;
}

// The byte of a name: the same for every case of it, since the file system
// (or the engine's lookup) finds the name in any case. Kept below 2^31 for
// servers that count lock offsets in 32 bits.
std::uint64_t ByteOf(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(UpperChar(c))) * 1099511628211ull;
  return h & 0x7FFFFFFF;
}

std::string KeyText(const LockKey& key) {
  char text[64];
  std::snprintf(text, sizeof text, "%016llx:%016llx:%08llx", static_cast<unsigned long long>(key.file.volume),
                static_cast<unsigned long long>(key.file.index), static_cast<unsigned long long>(key.offset));
  return text;
}

LockKey KeyOf(const std::string& text) {
  unsigned long long volume = 0, index = 0, offset = 0;
  std::sscanf(text.c_str(), "%llx:%llx:%llx", &volume, &index, &offset);
  return LockKey{platform::FileId{volume, index}, offset};
}

}  // namespace

std::optional<std::string> RealDatabankPath(const std::string& path) {
  try {
    return platform::RealPath(path);
  } catch (const Error& e) {
    if (e.kind() != platform::ErrorKind::NotFound && e.kind() != platform::ErrorKind::InvalidArgument) throw;
    return std::nullopt;
  }
}

// Every spelling of one databank (separators, ".", "..", case, links to the
// file or its folders, another computer's drive letter) reaches one file, so
// the lock is keyed on where that file really lies: a byte, after its name,
// in the lock file of its real folder. Byte-range locks in that folder are
// what a file server carries between the computers that share it. Only that
// lock excludes every other writer: a writer that cannot take it writes
// nothing.
namespace {

// AcquireLock, or with `wait` off TryAcquireLock ("" when another holds it).
std::string Acquire(const std::string& path, bool wait) {
  if (path.empty()) return {};
  std::optional<std::string> real;
  try {
    real = platform::RealPath(path);
  } catch (const Error& e) {
    if (e.kind() != platform::ErrorKind::NotFound && e.kind() != platform::ErrorKind::InvalidArgument) throw;
    // A share that is not there says so; any other missing folder is one.
    const bool missing_folder = e.kind() == platform::ErrorKind::NotFound && !platform::IsUncPath(path);
    throw Error(e.kind(), "write", path, missing_folder ? "its folder does not exist" : e.reason());
  }
  const auto [folder, name] = platform::SplitLast(*real);
  const std::string lock_path = folder + "\\" + kFolderLockFile;
  for (;;) {
    platform::FileGuard file;
    try {
      file.reset(platform::OpenLock(lock_path));
    } catch (const Error& e) {
      if (e.kind() != platform::ErrorKind::NotFound && e.kind() != platform::ErrorKind::AccessDenied) throw;
      throw Error(e.kind(), e.step(), e.path(),
                  e.reason() + "; every writer of the folder's databanks must be able to write " + kFolderLockFile +
                      " (databank share-folder prepares a folder), so " + path + " is not written");
    }
    const LockKey key{platform::Identity(file.get()), ByteOf(name)};
    if (auto held = HeldLocks().find(key); held != HeldLocks().end()) {
      ++held->second.depth;
      return KeyText(key);
    }
    try {
      if (!wait) {
        if (!platform::TryLockByte(file.get(), key.offset)) return {};
      } else {
        platform::LockByte(file.get(), key.offset);
      }
    } catch (const Error& e) {
      throw Error(e.kind(), "take the write lock of", path, e.reason() + " (" + e.path() + ")");
    }
    // A lock file deleted or replaced meanwhile (a clean-up, an editor)
    // excludes no one: the next writer makes or finds the new one. Its
    // lock is released when `file` closes.
    if (platform::IdentityAt(lock_path) != key.file) continue;
    HeldLocks()[key] = Held{file.release(), 1, lock_path};
    return KeyText(key);
  }
}

}  // namespace

std::string AcquireLock(const std::string& path) { return Acquire(path, true); }
std::string TryAcquireLock(const std::string& path) { return Acquire(path, false); }

// A clean-up that deletes the lock file while this process holds it lets the
// next writer make a new one and write at the same time: no write may
// follow once that has happened. Checked right before each write, it leaves
// a window of the write's own few system calls.
namespace {
std::uint64_t let_through = 0;
}

std::uint64_t WritesLetThrough() noexcept { return let_through; }
bool HoldsAnyLock() noexcept { return !HeldLocks().empty(); }

void CheckLocksHeld(const std::string& path) {
  for (const auto& [key, held] : HeldLocks()) {
    if (platform::IdentityAt(held.lock_path) == key.file) continue;
    throw LockLost(platform::ErrorKind::Other, "write", path,
                "the folder's lock file " + held.lock_path +
                    " was deleted or replaced while this write held it, so other writers may not have waited "
                    "for it; nothing was written");
  }
  ++let_through;
}

// The check before a write leaves the write's own few system calls open: a
// writer stopped there by the system while the lock file goes and another
// writer replaces the databank writes into the file that was replaced.
// Seen after the write, that file is no longer at the name.
void CheckWrittenInPlace(const std::string& path, platform::File* written) {
  std::uint64_t ours = 0;
  platform::FileInfo now;
  try {
    ours = platform::Info(written).identity;
    now = platform::Stat(path);
  } catch (const platform::Error&) {
    return;
  }
  if (ours == 0 || (now.exists && (now.identity == 0 || now.identity == ours))) return;
  --let_through;
  throw LockLost(platform::ErrorKind::Other, "write", path,
                 "the databank was deleted or replaced while this write held it, by a writer that did not wait for "
                 "the folder's lock; nothing was written");
}

void ReleaseLock(const std::string& text) noexcept {
  if (text.empty()) return;
  auto it = HeldLocks().find(KeyOf(text));
  if (it == HeldLocks().end()) return;
  if (--it->second.depth == 0) {
    platform::Close(it->second.file);
    HeldLocks().erase(it);
  }
}

WriteLock::WriteLock(const std::string& path) : key_(AcquireLock(path)) {}
WriteLock::~WriteLock() { ReleaseLock(key_); }

}  // namespace detail

DatabankLock::DatabankLock(const std::string& name) {
  platform::OperationScope scope("DatabankLock");
  if (!name.empty()) key_ = detail::AcquireLock(ResolveDatabankPath(name));
}

DatabankLock::~DatabankLock() { detail::ReleaseLock(key_); }

}  // namespace databank
