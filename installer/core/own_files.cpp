#include "installer/core/own_files.h"

#include "installer/core/paths.h"
#include "platform/platform.h"

namespace installer {
namespace {

// The engine's write lock in every folder that holds databanks.
constexpr const char* kLockFileName = ".OXU.LOCK";

}  // namespace

std::string OwnFiles::Key(const std::string& path) {
  auto [folder, name] = platform::SplitLast(path);
  auto [it, fresh] = real_folders_.try_emplace(folder);
  if (fresh) {
    try {
      it->second = platform::RealPath(folder.empty() ? std::string(".") : folder);
    } catch (const std::exception&) {
      // A folder that cannot be resolved holds none of the files: its text
      // stands for it.
    }
  }
  return PathKey(JoinPath(it->second.empty() ? folder : it->second, name));
}

void OwnFiles::Add(const std::string& path, const std::string& what) {
  if (!path.empty()) own_.try_emplace(Key(path), what);
}

std::string OwnFiles::WhatIs(const std::string& target) {
  if (PathKey(platform::SplitLast(target).second) == kLockFileName)
    return "a write lock of the databank engine";
  const auto it = own_.find(Key(target));
  return it == own_.end() ? std::string() : it->second;
}

}  // namespace installer
