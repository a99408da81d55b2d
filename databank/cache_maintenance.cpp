// Emptying cache slots on request: all of them, or those of one databank or key.
#include "databank/cache_ring.h"
#include "databank/databank.h"
#include "databank/text.h"

namespace databank {

void ClearCaches() {
  using namespace detail;
  ReadCacheRing().Clear();
  WriteCacheRing().Clear();
  SerialCountCacheRing().Clear();
  LineCountCacheRing().Clear();
  LineCacheRing().Clear();
}

void ForgetCached(const std::string& text) {
  using namespace detail;
  // Compared trimmed and without regard to case; the ring indices stay.
  const auto same = [&](const std::string& field) { return SameIgnoringCase(field, text); };
  ReadCacheRing().Forget([&](const ValueSlot& slot) { return same(slot.path) || same(slot.key); });
  WriteCacheRing().Forget([&](const ValueSlot& slot) { return same(slot.path) || same(slot.key); });
  SerialCountCacheRing().Forget([&](const SerialCountSlot& slot) { return same(slot.name) || same(slot.key); });
  LineCountCacheRing().Forget([&](const LineCountSlot& slot) { return same(slot.name); });
  LineCacheRing().Forget([&](const LineSlot& slot) { return same(slot.name) || same(slot.pair.Key); });
}

}  // namespace databank
