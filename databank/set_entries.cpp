// Several entries in one write: what belongs together (a member's Name,
// Input and Enabled) is in the databank whole or not at all, whenever the
// writer is stopped.
#include <set>

#include "databank/cache_ring.h"
#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/line_reader.h"
#include "databank/lock.h"
#include "databank/numbers.h"
#include "databank/probe.h"
#include "databank/rewrite.h"
#include "databank/state.h"
#include "databank/swap.h"
#include "databank/text.h"
#include "databank/write_target.h"

namespace databank {
namespace detail {
namespace {

// Whether the databank at `path` holds an entry (with a value or without)
// of any of `keys` (upper-cased, trimmed).
bool HoldsAny(const std::string& path, const std::set<std::string>& keys) {
  Channel channel;
  channel.Open(path, platform::OpenMode::Read);
  LineReader reader(channel.file());
  std::string_view line;
  while (reader.Next(&line))
    if (const std::optional<EntryParts> parts = SplitEntry(line); parts && keys.count(Upper(Trim(parts->key))))
      return true;
  return false;
}

}  // namespace
}  // namespace detail

void SetEntries(const std::string& name, const std::vector<EntryPair>& entries) {
  using namespace detail;
  platform::OperationScope scope("SetEntries");
  if (IsBlank(name) || entries.empty()) return;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || path.back() == '\\') return;

  std::set<std::string> keys;
  std::string appended, last_lines;  // as an append; as the rewrite's new last lines
  bool removes = false;
  for (const EntryPair& e : entries) {
    if (IsBlank(e.Key)) continue;
    keys.insert(Upper(Trim(e.Key)));
    if (IsBlank(e.Value)) {
      removes = true;
      continue;
    }
    CheckKey(e.Key, path);
    CheckValue(e.Value, path);
    appended += (appended.empty() ? "" : "\r\n") + e.Key + "=" + e.Value;
    last_lines += Trim(e.Key) + "=" + Trim(e.Value) + "\r\n";
  }
  if (keys.empty()) return;

  std::string method;
  int channel = 0;
  RetryWhenLockLost([&] {
    const WriteLock lock(path);
    const Probe probe = ProbePath(path);
    if (!probe.found) CheckWriteTarget(path, probe.info);
    if (!removes && (!probe.found || !HoldsAny(path, keys))) {
      // All new: one write of every line, as an append of one entry is.
      method = "Appending. ";
      channel = AppendLine(path, appended);
    } else if (probe.found) {
      method = "Doesn't fit in or is empty (using standard method). ";
      CheckMayRewrite(path);
      SwapReservation swap(WaitForSwap(name, true));
      const auto keep = [&keys](std::string_view line) {
        const std::string_view t = TrimView(line);
        if (t.empty() || t.front() == '=' || t.back() == '=') return false;
        const std::optional<EntryParts> parts = SplitEntry(line);
        return !parts || parts->key.empty() || !keys.count(Upper(Trim(parts->key)));
      };
      channel = Rewrite(path, keep, last_lines).output;
      swap.Release();
    } else if (!last_lines.empty()) {
      method = "Appending. ";
      channel = AppendLine(path, appended);
    }

    // Every cached answer for these keys, in any case, goes.
    const auto stale = [&](const ValueSlot& slot) {
      return TrimView(slot.path) == TrimView(path) && keys.count(Upper(Trim(slot.key)));
    };
    WriteCacheRing().Forget(stale);
    ReadCacheRing().Forget(stale);
  });
  if (State().IoLogOn) {
    for (const EntryPair& e : entries)
      WriteIoLog("Database " + name + " serial " + Decimal(channel) + " SetEntries [" + e.Key + "], [" + e.Value + "]");
    WriteIoLog(" Methods: " + method);
  }
}

}  // namespace databank
