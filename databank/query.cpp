
#include "databank/cache_ring.h"
#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/find_key.h"
#include "databank/key_match.h"
#include "databank/numbers.h"
#include "databank/probe.h"
#include "databank/state.h"
#include "databank/text.h"

namespace databank {
namespace detail {
namespace {

// Whether a ReadCache or WriteCache slot answers for this path and key.
// `stamp` gives the databank's current FileStamp, taken once per call.
template <typename StampFn>
bool SlotAnswers(const ValueSlot& slot, std::string_view path, std::string_view key, StampFn&& stamp) {
  std::string_view p = TrimView(slot.path);
  if (p.empty() || p.back() == '\\') return false;
  if (p != path) return false;
  if (TrimView(slot.key) != key) return false;
  // A bare file name that the lookup finds in the current folder never
  // answers; a path with a folder always passes this test.
  if (p.find_first_of("\\/:") == std::string_view::npos &&
      Upper(platform::FindFirst(std::string(p))) == Upper(p))
    return false;
  return TrimView(slot.stamp) == stamp();
}

enum class CacheHit { None, Write, Read };

template <typename StampFn>
CacheHit LookUp(const std::string& path, const std::string& key, StampFn&& stamp, std::string* value) {
  const ModuleState& s = State();
  const std::string_view p = TrimView(path), k = TrimView(key);
  const auto answers = [&](const ValueSlot& slot) { return SlotAnswers(slot, p, k, stamp); };
  if (!s.WriteCacheOff && !s.CacheOff) {
    if (const ValueSlot* slot = WriteCacheRing().Find(answers)) {
      *value = Trim(slot->value);
      return CacheHit::Write;
    }
  }
  if (!s.CacheOff) {
    if (const ValueSlot* slot = ReadCacheRing().Find(answers)) {
      *value = Trim(slot->value);
      return CacheHit::Read;
    }
  }
  return CacheHit::None;
}

}  // namespace

bool CacheSlotAnswers(const ValueSlot& slot, const std::string& path, const std::string& key,
                      const std::string& stamp) {
  return SlotAnswers(slot, TrimView(path), TrimView(key), [&]() -> const std::string& { return stamp; });
}

}  // namespace detail

std::string Query(const std::string& name, const std::string& key) {
  using namespace detail;
  platform::OperationScope scope("Query");
  if (name.empty() || key.empty()) return {};
  ModuleState& s = State();
  const std::string path = ResolveDatabankPath(name);

  Probe probe = ProbePath(path);
  if (!probe.found) {
    if (s.IoLogOn)
      WriteIoLog("Database " + Trim(name) + " serial  Query [" + Trim(key) + "] ==>> DATABANK NOT FOUND!!");
    return {};
  }

  std::string stamp;
  auto current_stamp = [&]() -> const std::string& {
    if (stamp.empty()) stamp = StampOfProbe(probe, path);
    return stamp;
  };
  std::string value;
  if (const CacheHit hit = LookUp(path, key, current_stamp, &value); hit != CacheHit::None) {
    if (s.IoLogOn)
      WriteIoLog("Database " + Trim(name) + " Query [" + Trim(key) + "] ==>> DeCached from " +
                 (hit == CacheHit::Write ? "write" : "read") + " cache [" + value + "]");
    return value;
  }

  if (probe.info.size == 0) return {};

  std::string channel_text;
  bool found = false;
  {
    Channel channel;
    // Looked up again: the file may have gone since the first lookup.
    const bool opened = ProbePath(path).found;
    if (opened) channel.Open(path, platform::OpenMode::Read);
    if (opened) {
      channel_text = Decimal(channel.number());
      if (const std::optional<FoundLine> line =
              FindKeyLine(channel.file(), probe.info.size, KeyMatcher(key), KeyPrefix(key))) {
        found = true;
        value = Trim(std::string_view(line->text).substr(line->eq + 1));
      }
    }
  }

  if (found && value.empty()) {
    // The removal of an empty entry only tidies the file: a databank its
    // reader may not write (a read-only share, a CD) is still answered.
    try {
      RemoveEntry(name, key);
    } catch (const Error& e) {
      if (e.kind() != platform::ErrorKind::AccessDenied) throw;
      if (s.IoLogOn)
        WriteIoLog("Database " + Trim(name) + " Query [" + Trim(key) + "] ==>> empty entry left: " + e.what());
    }
  }

  if (!s.CacheOff) ReadCacheRing().Store(ValueSlot{Trim(path), FileStamp(path), Trim(key), value});
  if (s.IoLogOn)
    WriteIoLog("Database " + Trim(name) + " serial " + channel_text + " Query [" + Trim(key) + "] ==>> [" + value +
               "]");
  return value;
}

}  // namespace databank
