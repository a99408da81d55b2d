#include <cstring>

#include "databank/internal.h"

namespace databank {
namespace detail {

// Whether a ReadCache or WriteCache slot answers for this path and key.
// `stamp` gives the databank's current FileStamp, taken once per call.
template <typename StampFn>
bool SlotAnswers(const ValueSlot& slot, const std::string& path, const std::string& key, StampFn&& stamp) {
  std::string_view p = TrimView(slot.path);
  if (p.empty() || p.back() == '\\') return false;
  if (p != TrimView(path)) return false;
  if (TrimView(slot.key) != TrimView(key)) return false;
  // A bare file name that the lookup finds in the current folder never
  // answers; a path with a folder always passes this test.
  if (p.find_first_of("\\/:") == std::string_view::npos &&
      Upper(platform::FindFirst(std::string(p))) == Upper(p))
    return false;
  return TrimView(slot.stamp) == stamp();
}

}  // namespace detail

std::string Query(const std::string& name, const std::string& key) {
  using namespace detail;
  platform::OperationScope scope("Query");
  if (name.empty() || key.empty()) return {};
  ModuleState& s = State();
  const std::string path = ResolveDatabankPath(name);
  const std::string log_name = Trim(name);
  const std::string log_key = Trim(key);

  Probe probe = ProbePath(path);
  if (!probe.found) {
    if (s.IoLogOn) WriteIoLog("Database " + log_name + " serial  Query [" + log_key + "] ==>> DATABANK NOT FOUND!!");
    return {};
  }

  std::string stamp;
  auto current_stamp = [&]() -> const std::string& {
    if (stamp.empty()) stamp = StampOf(probe, path);
    return stamp;
  };
  if (!s.WriteCacheOff && !s.CacheOff) {
    for (const ValueSlot& slot : s.WriteCache) {
      if (SlotAnswers(slot, path, key, current_stamp)) {
        std::string value = Trim(slot.value);
        if (s.IoLogOn)
          WriteIoLog("Database " + log_name + " Query [" + log_key + "] ==>> DeCached from write cache [" + value + "]");
        return value;
      }
    }
  }
  if (!s.CacheOff) {
    for (const ValueSlot& slot : s.ReadCache) {
      if (SlotAnswers(slot, path, key, current_stamp)) {
        std::string value = Trim(slot.value);
        if (s.IoLogOn)
          WriteIoLog("Database " + log_name + " Query [" + log_key + "] ==>> DeCached from read cache [" + value + "]");
        return value;
      }
    }
  }

  if (probe.info.size == 0) return {};

  std::string channel_text;
  bool found = false;
  std::string value;
  {
    Channel channel;
    // Looked up again: the file may have gone since the first lookup.
    const bool opened = ProbePath(path).found;
    if (opened) channel.Open(path, platform::OpenMode::Read);
    if (opened) {
      channel_text = Decimal(channel.number());
      const KeyMatcher matcher(key);
      const KeyPrefix prefix(key);
      LineReader reader(channel.file(), 1 << 18);
      std::string_view line;
      while (reader.NextMaybe(prefix, &line)) {
        const std::size_t at = matcher.Match(line);
        if (at == std::string_view::npos) continue;
        found = true;
        value = Trim(line.substr(at + 1));
        break;
      }
    }
  }

  if (found && value.empty()) RemoveEntry(name, key);

  if (!s.CacheOff) {
    s.ReadCacheNext = static_cast<std::uint8_t>((s.ReadCacheNext + 1) % kCacheSlots);
    s.ReadCache[s.ReadCacheNext] = ValueSlot{Trim(path), FileStamp(path), Trim(key), value};
  }
  if (s.IoLogOn)
    WriteIoLog("Database " + log_name + " serial " + channel_text + " Query [" + log_key + "] ==>> [" + value + "]");
  return value;
}

}  // namespace databank
