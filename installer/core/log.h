// The installation log: a plain-text file per run, in the engine's
// temporary folder, named "OXU Install <yyyy-mm-dd hh-mm-ss>.log" after the
// moment the run started. Each line begins with the time of day.
#pragma once

#include <string>

#include "platform/platform.h"

namespace installer {

// The date of `time` as the installer writes it, year first: "2026-12-14".
std::string DateText(const platform::LocalTime& time);
// The time of day of `time` on the 24-hour clock, its parts joined by
// `separator`: "09:05:03" (a file name takes "09-05-03").
std::string TimeText(const platform::LocalTime& time, char separator = ':');

// "OXU Install 2026-12-14 09-05-03.log".
std::string LogFileName(const platform::LocalTime& time);

class InstallLog {
 public:
  InstallLog() = default;
  ~InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // Creates the log in `folder` under LogFileName(now); a name taken by
  // another run of the same second gets " (2)", " (3)", ... before ".log".
  // Throws platform::Error.
  void Open(const std::string& folder);
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Appends "hh:mm:ss text" and a line end. Lines are written in blocks:
  // when some kilobytes have gathered, at Flush and at Close. A log that
  // cannot be written is closed; failure() then says why. Never throws but
  // for memory.
  void Line(const std::string& text);
  // Writes the lines gathered so far (before a question to the user, after
  // a failure, at the end of a step), so that a run that ends there, killed
  // or not, leaves them.
  void Flush();
  // Flushes and closes the log; a failure to close it is a failure to write it.
  void Close();
  const std::string& failure() const { return failure_; }

 private:
  platform::File* file_ = nullptr;
  std::string path_, failure_, pending_;
};

}  // namespace installer
