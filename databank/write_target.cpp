// What a write may be pointed at. Every kind of write refuses the same
// files, so that a databank is never written one way and refused another.
#include "databank/write_target.h"

#include "databank/databank.h"

namespace databank::detail {

void CheckWriteTarget(const std::string& path, const platform::FileInfo& info) {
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
