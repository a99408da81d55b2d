// Swap files: the marker a rewrite holds while it replaces a databank.
#pragma once

#include <string>

#include "platform/platform.h"

namespace databank::detail {

// AllocateSwap's wait; with `reserve`, the free swap path is taken by an
// exclusive create inside the wait, so two rewrites never both go on.
std::string WaitForSwap(const std::string& name, bool reserve);

// The swap file of a rewrite in progress: taken by WaitForSwap(name, true),
// deleted by Release() when the rewrite is done, or on the way out of a
// failed rewrite, since the databank itself is complete at every moment.
// A swap file that another program has moved aside meanwhile (its wait ran
// out) is no longer this rewrite's: it is neither deleted nor a failure.
class SwapReservation {
 public:
  explicit SwapReservation(std::string path);
  ~SwapReservation();
  SwapReservation(const SwapReservation&) = delete;
  SwapReservation& operator=(const SwapReservation&) = delete;
  void Release();

 private:
  bool StillOurs() const { return StillOurs(path_); }
  bool StillOurs(const std::string& path) const;
  std::string path_;
  platform::FileId identity_;  // of the file this reservation created
};

}  // namespace databank::detail
