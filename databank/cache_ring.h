// The five cache tables' one rule: three slots scanned 0, 1, 2, and a ring
// index that a store first advances to (index + 1) mod 3 and then
// overwrites that slot, without looking for a slot of the same databank and
// key. The first store after program start or ClearCaches goes to slot 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "databank/databank.h"
#include "databank/state.h"

namespace databank::detail {

// A view of one table and its ring index, both module state (ModuleState),
// which callers may read as they are.
template <typename Slot>
class CacheRing {
 public:
  CacheRing(std::array<Slot, kCacheSlots>& slots, std::uint8_t& next) noexcept : slots_(slots), next_(next) {}

  // The first slot, in the order 0, 1, 2, that `answers` accepts; null when
  // none does.
  template <typename Answers>
  const Slot* Find(Answers&& answers) const {
    for (const Slot& slot : slots_)
      if (answers(slot)) return &slot;
    return nullptr;
  }
  void Store(Slot slot) {
    Advance(1);
    slots_[next_] = std::move(slot);
  }
  // Moves the index as `stores` stores would, without storing: for a
  // caller that replays many stores and fills only the slots the last of
  // them leave.
  void Advance(std::size_t stores) noexcept { next_ = static_cast<std::uint8_t>((next_ + stores) % kCacheSlots); }
  std::uint8_t next() const noexcept { return next_; }
  Slot& operator[](std::size_t i) noexcept { return slots_[i]; }
  // Empties the slots `forget` accepts; the ring index stays.
  template <typename Which>
  void Forget(Which&& forget) {
    for (Slot& slot : slots_)
      if (forget(slot)) slot = Slot{};
  }
  // Every slot empty and the ring index 0, as at program start.
  void Clear() {
    slots_ = {};
    next_ = 0;
  }

 private:
  std::array<Slot, kCacheSlots>& slots_;
  std::uint8_t& next_;
};

inline CacheRing<ValueSlot> ReadCacheRing() { return {State().ReadCache, State().ReadCacheNext}; }
inline CacheRing<ValueSlot> WriteCacheRing() { return {State().WriteCache, State().WriteCacheNext}; }
inline CacheRing<SerialCountSlot> SerialCountCacheRing() {
  return {State().SerialCountCache, State().SerialCountCacheNext};
}
inline CacheRing<LineCountSlot> LineCountCacheRing() { return {State().LineCountCache, State().LineCountCacheNext}; }
inline CacheRing<LineSlot> LineCacheRing() { return {State().LineCache, State().LineCacheNext}; }

// Query's test of one ReadCache or WriteCache slot: whether it answers a
// Query of `key` in the databank at the resolved `path` whose FileStamp is
// `stamp`.
bool CacheSlotAnswers(const ValueSlot& slot, const std::string& path, const std::string& key,
                      const std::string& stamp);

}  // namespace databank::detail
