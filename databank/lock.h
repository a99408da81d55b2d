// The write lock of a databank (see DatabankLock in databank.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace databank::detail {

// The write lock of the databank at a resolved path (see DatabankLock).
// AcquireLock returns the key that ReleaseLock takes ("" for no lock).
// The lock is a byte of the hidden lock file kFolderLockFile in the folder
// where the databank really lies (links followed), chosen by its file name
// in upper case. Where that file cannot be opened for writing, or its folder
// does not exist, AcquireLock throws: nothing is written without it. It
// waits for another holder at most platform::LockWaitMs(), then throws
// naming the databank. A lock file that is deleted or replaced
// while a writer waits for it is left for the one now at its name.
inline constexpr char kFolderLockFile[] = ".oxu.lock";
// No longer written: the lock of folders that could hold none, in the
// temporary folder, of earlier versions.
inline constexpr char kLocalLockFile[] = "oxu-local.lock";
// The path of the file a resolved path reaches (platform::RealPath);
// nullopt when its folder does not exist.
std::optional<std::string> RealDatabankPath(const std::string& path);
std::string AcquireLock(const std::string& path);
// The same without waiting: "" when another holds the lock (or this process
// does, through another open file).
std::string TryAcquireLock(const std::string& path);
// Throws LockLost (naming `path`, which is about to be written) when the
// lock file of a lock this process holds is no longer at its name.
void CheckLocksHeld(const std::string& path);
class LockLost : public platform::Error {
 public:
  using platform::Error::Error;
};
// After a write through `written`, an open file of the databank at `path`:
// throws LockLost when another file has taken the databank's name since it
// was opened (a writer that did not wait, because the lock file it would
// have waited for was gone, replaced it), so that what was written went to
// a file no reader will see. That write counts as not let through, and
// RetryWhenLockLost runs the operation again. Where the system gives no
// identities, or cannot look, nothing is checked.
void CheckWrittenInPlace(const std::string& path, platform::File* written);
// How many times CheckLocksHeld let a write go ahead in this process.
std::uint64_t WritesLetThrough() noexcept;
// Whether this process holds any write lock.
bool HoldsAnyLock() noexcept;

// Runs `write`, a write operation that takes its own lock. When the lock
// file went before the operation wrote anything, and no lock of a caller
// is the lost one (this process holds none once `write` is left), `write`
// runs again under a fresh lock; it reads the databank again, since others
// may have written it meanwhile. Gives up after a few tries, throwing
// LockLost.
template <class Write>
void RetryWhenLockLost(Write&& write) {
  constexpr int kTries = 10;
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t let_through = WritesLetThrough();
    try {
      write();
      return;
    } catch (const LockLost&) {
      if (attempt >= kTries || WritesLetThrough() != let_through || HoldsAnyLock()) throw;
    }
  }
}
void ReleaseLock(const std::string& key) noexcept;
class WriteLock {
 public:
  explicit WriteLock(const std::string& path);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  std::string key_;
};

}  // namespace databank::detail
