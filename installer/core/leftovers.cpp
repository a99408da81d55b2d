#include "installer/core/leftovers.h"

#include <cstdio>
#include <random>

#include "databank/databank.h"
#include "installer/core/paths.h"

namespace installer {
namespace {

constexpr const char* kCopyPrefix = ".oxu-copy-";
constexpr const char* kCopySuffix = ".tmp";

// Above every byte of a databank (those are below 2^31).
std::uint64_t ByteOf(const std::string& mark) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : mark) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return 0x80000000ull | (h & 0x3FFFFFFFull);
}

// The mark in ".oxu-copy-<process>-<8 hex digits>-<n>.tmp"; "" for any other
// name (a copy of an older version, whose runs held no such lock).
std::string MarkOf(const std::string& name) {
  const std::string prefix = kCopyPrefix, suffix = kCopySuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t first = middle.find('-'), last = middle.rfind('-');
  if (first == std::string::npos || last != first + 9) return {};
  const std::string process = middle.substr(0, first), random = middle.substr(first + 1, 8);
  if (process.empty() || process.find_first_not_of("0123456789") != std::string::npos ||
      random.find_first_not_of("0123456789abcdef") != std::string::npos)
    return {};
  return middle.substr(0, last);
}

}  // namespace

RunMark::RunMark() {
  std::random_device device;
  char random[16];
  std::snprintf(random, sizeof random, "%08x", static_cast<unsigned>(device()));
  text_ = std::to_string(platform::ProcessId()) + "-" + random;
}

RunMark::~RunMark() {
  for (auto& [folder, file] : held_) platform::Close(file);
}

std::vector<std::string> RunMark::Enter(const std::string& folder) {
  std::vector<std::string> removed;
  std::string real;
  try {
    real = platform::RealPath(folder.empty() ? std::string(".") : folder);
  } catch (const std::exception&) {
    return removed;  // the copy says what is wrong with the folder
  }
  if (held_.count(real)) return removed;
  const std::string lock_path = JoinPath(real, ".oxu.lock");
  platform::FileGuard own;
  try {
    own.reset(platform::OpenLock(lock_path));
    if (!platform::TryLockByte(own.get(), ByteOf(text_))) return removed;
  } catch (const std::exception&) {
    return removed;  // a folder whose lock file cannot be written: nothing to prove anything with
  }
  held_[real] = own.release();

  try {
    for (const std::string& name : platform::ListHidden(JoinPath(real, std::string(kCopyPrefix) + "*" + kCopySuffix))) {
      const std::string mark = MarkOf(name);
      if (mark.empty() || mark == text_) continue;
      platform::FileGuard probe(platform::OpenLock(lock_path));
      if (!platform::TryLockByte(probe.get(), ByteOf(mark))) continue;  // its run is alive
      try {
        platform::Remove(JoinPath(real, name));
        removed.push_back(JoinPath(folder, name));
      } catch (const std::exception&) {
        // Left for a later run.
      }
    }
    for (const std::string& path : databank::RemoveLeftoverRewrites(folder)) removed.push_back(path);
  } catch (const std::exception&) {
    // What could not be looked at stays for a later run.
  }
  return removed;
}

}  // namespace installer
