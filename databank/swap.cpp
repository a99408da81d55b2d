#include "databank/state.h"
#include "databank/swap.h"

#include <cmath>
#include <cstdio>

#include "databank/databank.h"
#include "databank/numbers.h"

namespace databank {
namespace detail {
namespace {

// The name of the folder that holds the databank, as the name spells it.
// A drive root ("D:\Items") would give "D:", which no file name can hold:
// the colon is left out, so such a databank's parent name is "D".
std::string ParentName(const std::string& name) {
  if (name == "C:\\FileLoc") return "Root";
  std::size_t last = name.find_last_of("\\/");
  std::string before = last == std::string::npos ? std::string() : name.substr(0, last);
  std::size_t cut = before.find_last_of("\\/");
  std::string parent = cut == std::string::npos ? before : before.substr(cut + 1);
  std::string clean;
  for (char c : parent)
    if (c != ':') clean += c;
  return clean.empty() ? "Root" : clean;
}

// File names end at 255 bytes. Other programs look for the swap file by
// its name, "DSP.<folder>.<file>.TMP", which stays wherever it fits; a name
// that could not exist takes a shorter form of its own: its first bytes and
// a hash of all of it. Names kept aside leave room for their suffix.
constexpr std::size_t kMaxFileName = 255;
constexpr std::size_t kKeptSuffixRoom = 40;

std::string Shortened(const std::string& name, std::size_t limit, const char* suffix) {
  if (name.size() <= limit) return name;
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hash[24];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(h));
  return name.substr(0, 160) + hash + suffix;
}

std::string SwapPath(const std::string& name) {
  const std::string swap = "DSP." + ParentName(name) + "." + platform::FindFirst(name) + ".TMP";
  return State().TempDir + "\\" + Shortened(swap, kMaxFileName, ".TMP");
}

// A stale swap file may hold the only full copy of a databank that another
// program was rewriting when it died: it is kept under a new name.
std::string MoveAside(const std::string& swap) {
  platform::LocalTime t = platform::Now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, ".%04d%02d%02d-%02d%02d%02d-%u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, static_cast<unsigned>(platform::ProcessId()));
  const auto [folder, file] = platform::SplitLast(swap);
  std::string base = folder + "\\" + Shortened(file, kMaxFileName - kKeptSuffixRoom, "") + stamp;
  std::string target = base + ".kept";
  for (int n = 2; platform::Stat(target).exists; ++n) target = base + "-" + Decimal(n) + ".kept";
  platform::Rename(swap, target);
  return target;
}

}  // namespace

std::string WaitForSwap(const std::string& name, bool reserve) {
  ModuleState& s = State();
  const std::string swap = SwapPath(name);
  // Every wait has its own 7 seconds, from its first sight of the swap file.
  bool waiting = false;
  double wait_start = 0.0;
  double last_report = 0.0;
  for (;;) {
    if (platform::FindFirst(swap).empty()) {
      if (!reserve) break;
      // Take the path in one step; losing the race means waiting on.
      try {
        platform::Close(platform::Open(swap, platform::OpenMode::CreateNew));
        break;
      } catch (const Error& e) {
        if (e.kind() != platform::ErrorKind::AlreadyExists) throw;
      }
    }
    double now = platform::Now().seconds_since_midnight;
    if (!waiting) wait_start = now;
    waiting = true;
    s.LastSwapPath = swap;
    if (std::fabs(now - last_report) > 1.0) {
      if (s.IoLogOn) WriteIoLog("!!! Swap conflict [" + swap + "] Waiting...");
      last_report = std::round(now);
    }
    if (std::fabs(now - wait_start) > 7.0) {
      std::string kept = MoveAside(swap);
      WriteIoLog("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
      WriteIoLog("!!! Swap conflict [" + swap + "] moved aside to [" + kept + "]");
    }
    platform::SleepMs(1);
  }
  if (s.IoLogOn) WriteIoLog("Database [" + name + "] ==>> allocated swap [" + swap + "]");
  return swap;
}

}  // namespace detail

std::string AllocateSwap(const std::string& name) {
  platform::OperationScope scope("AllocateSwap");
  // The swap path lies in TempDir, which the first resolution chooses.
  if (State().TempDir.empty() && !State().Initializing) InitDatabankAccess();
  return detail::WaitForSwap(name, false);
}

}  // namespace databank

namespace databank::detail {

SwapReservation::SwapReservation(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  try {
    platform::FileGuard swap(platform::Open(path_, platform::OpenMode::Read));
    identity_ = platform::Identity(swap.get());
  } catch (const Error&) {
    // Not known as ours, so not taken: the rewrite fails before it begins.
    try {
      platform::Remove(path_);
    } catch (const Error&) {
    }
    throw;
  }
}

bool SwapReservation::StillOurs(const std::string& path) const {
  try {
    platform::FileGuard swap(platform::Open(path, platform::OpenMode::Read));
    return platform::Identity(swap.get()) == identity_;
  } catch (const Error& e) {
    if (e.kind() == platform::ErrorKind::NotFound) return false;
    throw;
  }
}

SwapReservation::~SwapReservation() {
  if (path_.empty()) return;
  try {
    if (StillOurs()) platform::Remove(path_);
  } catch (const Error&) {
    // Left behind; the next rewrite's wait moves it aside.
  }
}

void SwapReservation::Release() {
  std::string path = std::move(path_);
  path_.clear();
  // Another program that waited longer than 7 seconds has moved this swap
  // file aside, and may hold a swap file of its own under the same name by
  // now: the databank is written all the same, and that file is not ours.
  if (!StillOurs(path)) {
    WriteIoLog("!!! Swap conflict [" + path + "] moved aside by another program before it was released");
    return;
  }
  platform::Remove(path);
}

}  // namespace databank::detail
