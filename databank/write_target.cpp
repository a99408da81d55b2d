// What a write may be pointed at. Every kind of write refuses the same
// files, so that a databank is never written one way and refused another.
#include "databank/write_target.h"

#include "databank/databank.h"

namespace databank::detail {

void CheckWriteTarget(const std::string& path, const platform::FileInfo& info) {
  // A name that begins with "." is hidden on POSIX systems, and the engine
  // creates such a file hidden on Windows too: refused before it exists,
  // since every read would pass it by. The folder's lock file is one.
  const auto [folder, name] = platform::SplitLast(path);
  const std::string_view last = folder.empty() && name.size() >= 2 && name[1] == ':' ? std::string_view(name).substr(2)
                                                                                       : std::string_view(name);
  if (!last.empty() && last[0] == '.')
    throw Error(platform::ErrorKind::AccessDenied, "write", path,
                "a hidden file, which databank operations do not read");
  if (!info.exists) return;
  // A FIFO would hold the writer until a reader comes; a folder or a
  // device is no databank at all.
  if (!info.regular) throw Error(platform::ErrorKind::InvalidArgument, "write", path, "not a regular file");
  // The directory lookup does not report hidden files, so no read would
  // ever find what was written there, and every Set would add a line.
  if (info.hidden)
    throw Error(platform::ErrorKind::AccessDenied, "write", path,
                "a hidden file, which databank operations do not read");
}

void CheckWriteTarget(const std::string& path) { CheckWriteTarget(path, platform::Stat(path)); }

void CheckMayRewrite(const std::string& path) {
  CheckWriteTarget(path);
  // A rewrite replaces the file through its folder, which the system allows
  // for a file its user may not write: ask for write access as an append or
  // an inscription would.
  platform::FileGuard probe(platform::Open(path, platform::OpenMode::ReadWrite));
}

}  // namespace databank::detail
