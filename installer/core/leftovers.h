// What a stopped run leaves beside its targets, and how the next run tells
// it from what a live run is writing.
//
// A run's temporary copies carry its mark (".oxu-copy-<mark>-<n>.tmp", the
// mark being its process and a random number); while the run lives it holds,
// in the lock file of each folder it copies into (the engine's ".oxu.lock"),
// the lock of a byte that its mark chooses, apart from the bytes of the
// databanks. A run that meets a temporary copy whose mark's lock it can
// take at once knows that the copy's run has ended without removing it, and
// removes it. The new-content files of the engine's rewrites are told and
// removed the same way, by their databank's lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace installer {

class RunMark {
 public:
  RunMark();
  ~RunMark();  // releases its locks
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;

  // What the temporary copies of this run carry in their names.
  const std::string& text() const { return text_; }

  // Holds this run's lock in `folder`, the first time only, and removes what
  // stopped runs left there. The paths removed. A folder whose lock file
  // cannot be opened is left as it is. Never throws but for memory.
  std::vector<std::string> Enter(const std::string& folder);

 private:
  std::string text_;
  std::map<std::string, platform::File*> held_;  // by the folder's real path
};

}  // namespace installer
