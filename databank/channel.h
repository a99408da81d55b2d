// Channels 1 to 255: every file the engine opens is open on a numbered
// channel, the lowest free number being taken when it is opened.
#pragma once

#include <string>

#include "platform/platform.h"

namespace databank::detail {

constexpr int kMaxChannel = 255;

// The lowest free channel number; throws when all 255 are open.
int FreeChannel();

// A file open on a channel; closes it (and frees the number) on destruction.
class Channel {
 public:
  Channel() = default;
  ~Channel() { Close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Opens `path` on the lowest free channel (or on `number` when given).
  int Open(const std::string& path, platform::OpenMode mode, int number = 0);
  void Close() noexcept;
  bool is_open() const noexcept { return number_ != 0; }
  int number() const noexcept { return number_; }
  platform::File* file() const noexcept { return file_; }

 private:
  int number_ = 0;
  platform::File* file_ = nullptr;
};

void CloseAllChannels() noexcept;

}  // namespace databank::detail
