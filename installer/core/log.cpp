/*
 * Writes one run's installation log. Open creates a new file named after the current date and
 * time. Line gathers time-stamped lines in pending_, and Flush writes them in one piece: when
 * about 64 KiB have gathered, when asked, and at Close. A failed write records its cause in
 * failure_, drops the gathered lines and closes the file, and after that Line and Flush do
 * nothing.
 */
#include "installer/core/log.h"

#include <cstdio>
#include <exception>

#include "installer/core/problems.h"

namespace installer {

std::string DateText(const platform::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

std::string TimeText(const platform::LocalTime& t, char separator) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", t.hour, separator, t.minute, separator, t.second);
  return text;
}

// Colons would do in no file name on Windows: the time takes dashes.
std::string LogFileName(const platform::LocalTime& t) { return "OXU Install " + DateText(t) + " " + TimeText(t, '-') + ".log"; }

InstallLog::~InstallLog() { platform::Close(file_); }

void InstallLog::Open(const std::string& folder) {
  const std::string name = LogFileName(platform::Now());
  // The last four characters (".log") are cut off so that a number can go before the extension,
  // e.g. "... 09-05-03 (2).log" at n = 2.
  const std::string base = (folder.empty() ? std::string() : folder + "\\") + name.substr(0, name.size() - 4);
  for (int n = 1;; ++n) {
    const std::string path = base + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".log";
    try {
      file_ = platform::Open(path, platform::OpenMode::CreateNew);
      path_ = path;
      return;
    } catch (const platform::Error& e) {
      // Only a name that is already taken moves on to the next number. Any other error goes to the
      // caller, and so does a taken name at n = 100.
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
  pending_ += TimeText(platform::Now());
  pending_ += ' ';
  pending_ += text;
  pending_ += "\r\n";
  // With kBlock = 65536, the line that brings pending_ to 65536 bytes or more writes the whole
  // block at once.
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
