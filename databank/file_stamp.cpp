#include <cstdio>
#include <ctime>

#include "databank/databank.h"
#include "databank/numbers.h"
#include "databank/probe.h"

namespace databank {
namespace detail {
namespace {

// The local-time conversion is the dearest part of a stamp, and stamps are
// taken of few files whose times rarely change: the last one is remembered.
std::string DateTimeText(std::int64_t seconds) {
  static std::int64_t last_seconds = -1;
  static std::string last_text;
  if (seconds == last_seconds) return last_text;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (const std::tm* local = std::localtime(&t)) tm = *local;
  last_seconds = seconds;
  last_text = DateText(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + " " +
              TimeText(tm.tm_hour, tm.tm_min, tm.tm_sec);
  return last_text;
}

[[noreturn]] void Vanished(const std::string& path) {
  throw Error(platform::ErrorKind::NotFound, "take the file stamp of", path, "the file does not exist");
}

}  // namespace

Probe ProbePath(const std::string& path) {
  Probe probe;
  if (path.empty()) return probe;
  auto [folder, last] = platform::SplitLast(path);
  if (platform::HasWildcard(last)) {
    probe.found = !platform::FindFirst(path).empty();
    probe.info = platform::Stat(path);
    return probe;
  }
  probe.info = platform::Stat(path);
  probe.found = probe.info.exists && probe.info.regular && !probe.info.hidden;
  return probe;
}

// The second-precision text first, as the format of stamps has always
// begun; then the sub-second digits and the file's identity, so that two
// writes within one second, or a file replaced by one of equal length, give
// different stamps.
std::string StampOf(const platform::FileInfo& info) {
  char tail[64];
  std::snprintf(tail, sizeof tail, ".%09u %llu #%llx", static_cast<unsigned>(info.mtime_nsec),
                static_cast<unsigned long long>(info.size), static_cast<unsigned long long>(info.identity));
  return DateTimeText(info.mtime) + tail;
}

std::string StampOf(const Probe& probe, const std::string& path) {
  if (!probe.info.exists) Vanished(path);
  return StampOf(probe.info);
}

std::string StampOfProbe(const Probe& probe, const std::string& path) {
  static platform::FileInfo last;
  static std::string text;
  if (!probe.info.exists) return StampOf(probe, path);  // throws
  if (text.empty() || !SameAttributes(probe.info, last)) {
    text = StampOf(probe.info);
    last = probe.info;
  }
  return text;
}

}  // namespace detail

std::string FileStamp(const std::string& path) {
  platform::FileInfo info = platform::Stat(path);
  if (!info.exists) detail::Vanished(path);
  return detail::StampOf(info);
}

std::string FileDateTimeText(const std::string& path) {
  platform::FileInfo info = platform::Stat(path);
  if (!info.exists) detail::Vanished(path);
  return detail::DateTimeText(info.mtime);
}

bool DatabankExists(const std::string& path) { return detail::ProbePath(path).found; }

}  // namespace databank
