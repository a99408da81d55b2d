// One look at a databank's path, and the file stamps made from it.
#pragma once

#include <string>

#include "platform/platform.h"

namespace databank::detail {

// Whether the directory lookup finds the path, and its attributes.
// Operations take one probe where several of their steps ask about the same
// path in a row.
struct Probe {
  bool found = false;  // an ordinary, non-hidden file (the directory lookup)
  platform::FileInfo info;
};
Probe ProbePath(const std::string& path);

// The stamp text of attributes already looked up.
std::string StampOf(const platform::FileInfo& info);
// FileStamp of a probed path; throws (like FileStamp) when nothing is there.
std::string StampOf(const Probe& probe, const std::string& path);
// StampOf(probe, path), remembering the last text with the attributes it
// was made from: a cache answer costs one look at the file, and its stamp
// repeats from call to call while the file stays as it is.
std::string StampOfProbe(const Probe& probe, const std::string& path);

// Whether two looks saw the same file in the same state: the attributes a
// stamp is made of are equal.
inline bool SameAttributes(const platform::FileInfo& a, const platform::FileInfo& b) noexcept {
  return a.exists == b.exists && a.mtime == b.mtime && a.mtime_nsec == b.mtime_nsec && a.size == b.size &&
         a.identity == b.identity;
}

}  // namespace databank::detail
