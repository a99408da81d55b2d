// Serial families: keys made of a family key and a member number 1, 2, 3...
#include <cstring>

#include "databank/internal.h"

namespace databank {
namespace detail {
namespace {

void StoreSerialCount(const std::string& name, const std::string& path, const std::string& key, std::int32_t next) {
  ModuleState& s = State();
  s.SerialCountCacheNext = static_cast<std::uint8_t>((s.SerialCountCacheNext + 1) % kCacheSlots);
  s.SerialCountCache[s.SerialCountCacheNext] = SerialCountSlot{name, FileStamp(path), key, next};
}

// The member number that `entry_key` (a key part as found in the file) has
// in the family `key`, judged the way Query finds member keys (trimmed, case
// aside): 0 when it is none of the members 1 to `last`.
std::int32_t MemberNumber(std::string_view entry_key, const std::string& key, std::int32_t last) {
  std::string_view family = key;
  while (!family.empty() && family.front() == ' ') family.remove_prefix(1);
  if (entry_key.size() <= family.size()) return 0;
  for (std::size_t i = 0; i < family.size(); ++i)
    if (UpperChar(entry_key[i]) != UpperChar(family[i])) return 0;
  std::string_view digits = entry_key.substr(family.size());
  if (digits.front() == '0' || digits.size() > 10) return 0;
  long long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= last ? static_cast<std::int32_t>(n) : 0;
}

// Whether the first entry of `member` in the databank holds `value` (both
// trimmed, case aside), read straight from the file: no cache, no log.
bool MemberHolds(const std::string& path, const std::string& member, const std::string& value) {
  if (!DatabankExists(path)) return false;
  Channel channel;
  channel.Open(path, platform::OpenMode::Read);
  LineReader reader(channel.file());
  std::string_view line;
  while (reader.Next(&line)) {
    const void* eq = std::memchr(line.data(), '=', line.size());
    if (!eq) continue;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(eq) - line.data());
    if (SameIgnoringCase(line.substr(0, at), member)) return SameIgnoringCase(line.substr(at + 1), value);
  }
  return false;
}

}  // namespace
}  // namespace detail

std::int32_t NextSerial(const std::string& name, const std::string& key) {
  using namespace detail;
  platform::OperationScope scope("NextSerial");
  ModuleState& s = State();
  const std::string path = ResolveDatabankPath(name);
  const bool cached = !s.CacheOff && DatabankExists(path);
  if (cached) {
    for (const SerialCountSlot& slot : s.SerialCountCache) {
      // Stamped anew for every slot: a file that goes meanwhile fails here.
      const std::string stamp = FileStamp(path);
      if (slot.name == name && slot.key == key && slot.stamp == stamp) return slot.next;
    }
  }
  std::int32_t n = 1;
  while (!IsBlank(Query(name, key + Decimal(n)))) ++n;
  if (cached) StoreSerialCount(name, path, key, n);
  return n;
}

void AppendSerial(const std::string& name, const std::string& key, const std::string& value) {
  using namespace detail;
  platform::OperationScope scope("AppendSerial");
  ModuleState& s = State();
  if (s.IoLogOn) WriteIoLog("Database " + name + " Append serial [" + key + "] [" + value + "]");
  // No other writer may take the number between the count and the Set.
  const WriteLock lock(ResolveDatabankPath(name));
  const std::int32_t n = NextSerial(name, key);
  Set(name, key + Decimal(n), value);
  if (!s.CacheOff && !s.WriteCacheOff) {
    const std::string path = ResolveDatabankPath(name);
    if (DatabankExists(path)) StoreSerialCount(name, path, key, n + 1);
  }
}

void SimpleAddSerial(const std::string& name, const std::string& key, const std::string& value,
                     std::int32_t number) {
  using namespace detail;
  platform::OperationScope scope("SimpleAddSerial");
  const std::string path = ResolveDatabankPath(name);
  const WriteLock lock(path);
  const std::string member = Trim(key) + Decimal(number);
  CheckKey(member, path);
  CheckValue(value, path);
  const int channel = FreeChannel();
  RemoveEntry(name, member);
  const int used = AppendLine(path, member + "=" + value, channel);
  if (State().IoLogOn)
    WriteIoLog("Database " + name + " serial " + Decimal(used) + " SimpleAddSerial [" + key + "], [" + value + "]");
}

void RemoveSerial(const std::string& name, const std::string& key, const std::string& value) {
  using namespace detail;
  platform::OperationScope scope("RemoveSerial");
  const WriteLock lock(ResolveDatabankPath(name));
  const std::int32_t last = NextSerial(name, key) - 1;
  if (last == 0) return;
  const std::string last_key = key + Decimal(last);
  // Only a member that holds the value goes, and nothing outside the family
  // is written: otherwise the call leaves the databank as it is.
  auto refuse = [&](const std::string& why) {
    if (State().IoLogOn)
      WriteIoLog("Database " + name + " RemoveSerial [" + key + "] [" + value + "] ==>> " + why + ", nothing removed");
  };
  if (last == 1) {
    if (!MemberHolds(ResolveDatabankPath(name), last_key, value)) return refuse("VALUE NOT FOUND");
    RemoveEntry(name, last_key);
    return;
  }
  const std::string found = FindSerial(name, key, value);
  if (found.empty()) return refuse("VALUE NOT FOUND");
  if (MemberNumber(found, key, last) == 0) return refuse("[" + found + "] IS NO MEMBER");
  Set(name, found, Query(name, last_key));
  RemoveEntry(name, last_key);
}

}  // namespace databank
