// The engine's module state: the texts, switches and cache tables that every
// operation shares, private to the engine (databank.h offers the functions
// that callers need: TempDir, RunPath, SetRunPath, SetCacheOff,
// SetWriteCacheOff, ResetState). The engine's tests look inside through it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "databank/databank.h"

namespace databank {

// ReadCache and WriteCache slots identify their databank by resolved path.
struct ValueSlot {
  std::string path, stamp, key, value;
};
struct SerialCountSlot {
  std::string name, stamp, key;
  std::int32_t next = 0;
};
struct LineCountSlot {
  std::string name, stamp;
  std::int32_t count = 0;
};
struct LineSlot {
  std::string name, stamp;
  std::int32_t line = 0;
  EntryPair pair;
};

constexpr int kCacheSlots = 3;

struct ModuleState {
  std::string TempDir;   // swap files and names beginning with "\"
  std::string RunPath;   // base folder of names without ":"
  bool IoLogOn = false;
  bool CacheOff = false;
  bool WriteCacheOff = false;
  bool Initializing = false;
  std::string LastResolvedName, LastResolvedPath;
  std::string LastSwapPath;

  std::array<ValueSlot, kCacheSlots> ReadCache{};
  std::array<ValueSlot, kCacheSlots> WriteCache{};
  std::array<SerialCountSlot, kCacheSlots> SerialCountCache{};
  std::array<LineCountSlot, kCacheSlots> LineCountCache{};
  std::array<LineSlot, kCacheSlots> LineCache{};
  std::uint8_t ReadCacheNext = 0, WriteCacheNext = 0, SerialCountCacheNext = 0,
               LineCountCacheNext = 0, LineCacheNext = 0;
};

// The one module state of the process.
ModuleState& State();

}  // namespace databank
