#include <cstdio>
#include <map>

#include "databank/internal.h"

namespace databank {
namespace detail {
namespace {

struct Held {
  platform::File* file = nullptr;
  int depth = 0;
};

// The locks this process holds, by lock file name. An operation that calls
// another on the same databank (AppendSerial and its Set) must not wait for
// itself: the system lock is taken once and counted.
std::map<std::string, Held>& HeldLocks() {
  static std::map<std::string, Held> held;
  return held;
}

// One name for every spelling of a path: case and separators do not count,
// as the file system would not count them.
std::string LockName(const std::string& path) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : path) {
    char u = c == '/' ? '\\' : UpperChar(c);
    h = (h ^ static_cast<unsigned char>(u)) * 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "oxu-%016llx.lock", static_cast<unsigned long long>(h));
  return name;
}

// The lock lives in TempDir, which every program of one locator shares. A
// TempDir that names no folder (nothing checks the environment's values)
// must not stop writes that need no swap file: the system's temporary
// folder, then the program's folder take its place.
platform::File* LockFile(const std::string& name) {
  const std::string folders[] = {State().TempDir, platform::GetEnv("TEMP").value_or(""), platform::ProgramDir()};
  for (std::size_t i = 0; i + 1 < std::size(folders); ++i) {
    if (folders[i].empty()) continue;
    try {
      return platform::Lock(folders[i] + "\\" + name);
    } catch (const Error& e) {
      if (e.kind() != platform::ErrorKind::NotFound) throw;
    }
  }
  return platform::Lock(folders[std::size(folders) - 1] + "\\" + name);
}

}  // namespace

std::string AcquireLock(const std::string& path) {
  if (path.empty()) return {};
  std::string name = LockName(path);
  Held& held = HeldLocks()[name];
  if (held.depth == 0) {
    try {
      held.file = LockFile(name);
    } catch (...) {
      HeldLocks().erase(name);
      throw;
    }
  }
  ++held.depth;
  return name;
}

void ReleaseLock(const std::string& key) noexcept {
  if (key.empty()) return;
  auto it = HeldLocks().find(key);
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
