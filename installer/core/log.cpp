#include "installer/core/log.h"

#include <cstdio>
#include <exception>

#include "installer/core/problems.h"

namespace installer {

std::string LogFileName(const platform::LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "OXU Install %04d-%02d-%02d %02d-%02d-%02d.log", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

InstallLog::~InstallLog() { platform::Close(file_); }

void InstallLog::Open(const std::string& folder) {
  const std::string name = LogFileName(platform::Now());
  const std::string base = (folder.empty() ? std::string() : folder + "\\") + name.substr(0, name.size() - 4);
  for (int n = 1;; ++n) {
    const std::string path = base + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".log";
    try {
      file_ = platform::Open(path, platform::OpenMode::CreateNew);
      path_ = path;
      return;
    } catch (const platform::Error& e) {
      if (e.kind() != platform::ErrorKind::AlreadyExists || n >= 100) throw;
    }
  }
}

void InstallLog::Close() {
  Flush();
  platform::Close(file_);
  file_ = nullptr;
}

namespace {
constexpr std::size_t kBlock = 64 * 1024;
}

void InstallLog::Line(const std::string& text) {
  if (!file_) return;
  const platform::LocalTime t = platform::Now();
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", t.hour, t.minute, t.second);
  pending_ += stamp;
  pending_ += text;
  pending_ += "\r\n";
  if (pending_.size() >= kBlock) Flush();
}

void InstallLog::Flush() {
  if (!file_ || pending_.empty()) return;
  try {
    platform::Write(file_, pending_);
    pending_.clear();
  } catch (const std::exception& e) {
    failure_ = CauseText(e);
    pending_.clear();
    platform::Close(file_);
    file_ = nullptr;
  }
}

}  // namespace installer
