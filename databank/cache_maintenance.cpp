// Emptying cache slots on request: all of them, or those of one databank or key.
#include "databank/internal.h"

namespace databank {

void ClearCaches() {
  ModuleState& s = State();
  s.ReadCache = {};
  s.WriteCache = {};
  s.SerialCountCache = {};
  s.LineCountCache = {};
  s.LineCache = {};
  s.ReadCacheNext = s.WriteCacheNext = s.SerialCountCacheNext = s.LineCountCacheNext = s.LineCacheNext = 0;
}

void ForgetCached(const std::string& text) {
  using detail::SameIgnoringCase;
  ModuleState& s = State();
  // Compared trimmed and without regard to case; the ring indices stay.
  for (int i = 0; i < kCacheSlots; ++i) {
    if (SameIgnoringCase(s.ReadCache[i].path, text) || SameIgnoringCase(s.ReadCache[i].key, text))
      s.ReadCache[i] = ValueSlot{};
    if (SameIgnoringCase(s.LineCache[i].name, text) || SameIgnoringCase(s.LineCache[i].pair.Key, text))
      s.LineCache[i] = LineSlot{};
    if (SameIgnoringCase(s.WriteCache[i].path, text) || SameIgnoringCase(s.WriteCache[i].key, text))
      s.WriteCache[i] = ValueSlot{};
    if (SameIgnoringCase(s.SerialCountCache[i].name, text) || SameIgnoringCase(s.SerialCountCache[i].key, text))
      s.SerialCountCache[i] = SerialCountSlot{};
    if (SameIgnoringCase(s.LineCountCache[i].name, text)) s.LineCountCache[i] = LineCountSlot{};
  }
}

}  // namespace databank
