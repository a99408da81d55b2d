/*
 * Holds the process's one ModuleState and a table of open files indexed by channel number.
 * Channel::Open registers its file in the table and Close takes it out, which lets FreeChannel
 * find an unused number. ResetState closes every file in the table before restoring the default
 * settings and empty caches.
 */
#include <array>

#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/state.h"

namespace databank {
namespace {

ModuleState g_state;
// Slot 0 stays null, so channel numbers run from 1 to kMaxChannel.
std::array<platform::File*, detail::kMaxChannel + 1> g_channels{};  // [0] unused

}  // namespace

ModuleState& State() { return g_state; }

std::string TempDir() { return g_state.TempDir; }
std::string RunPath() { return g_state.RunPath; }
void SetRunPath(const std::string& folder) { g_state.RunPath = folder; }
void SetCacheOff(bool off) { g_state.CacheOff = off; }
void SetWriteCacheOff(bool off) { g_state.WriteCacheOff = off; }

void ResetState() {
  detail::CloseAllChannels();
  g_state = ModuleState{};
}

namespace detail {

int FreeChannel() {
  for (int n = 1; n <= kMaxChannel; ++n)
    if (!g_channels[n]) return n;
  throw Error(platform::ErrorKind::Other, "take a channel number", "", "all 255 channels are in use");
}

int Channel::Open(const std::string& path, platform::OpenMode mode, int number) {
  Close();
  // A number that is out of range or already taken is not an error: the lowest free number is used
  // instead, and the caller gets it back from the return value.
  if (number < 1 || number > kMaxChannel || g_channels[number]) number = FreeChannel();
  platform::File* f = platform::Open(path, mode);
  g_channels[number] = f;
  number_ = number;
  file_ = f;
  return number;
}

void Channel::Close() noexcept {
  if (!number_) return;
  platform::Close(file_);
  g_channels[number_] = nullptr;
  number_ = 0;
  file_ = nullptr;
}

void CloseAllChannels() noexcept {
  for (auto& f : g_channels) {
    if (f) platform::Close(f);
    f = nullptr;
  }
}

}  // namespace detail
}  // namespace databank
