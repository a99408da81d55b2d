#include <algorithm>
#include <optional>

#include "databank/cache_ring.h"
#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/find_key.h"
#include "databank/key_match.h"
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

// Where the scan found the key's first entry.
struct KeyLine {
  bool found = false;
  bool same_value = false;  // it already holds the value (case aside)
  std::uint64_t start = 0;  // byte offset of the line
  std::size_t length = 0;   // without line end
  std::size_t eq = 0;       // position of the first "=", from 1
  std::size_t room() const { return length - eq; }
};

KeyLine Scan(const std::string& path, const std::string& key, const std::string& value, std::uint64_t size) {
  KeyLine hit;
  Channel channel;
  channel.Open(path, platform::OpenMode::Read);
  if (const std::optional<FoundLine> line = FindKeyLine(channel.file(), size, KeyMatcher(key), KeyPrefix(key))) {
    hit.found = true;
    hit.same_value = SameIgnoringCase(std::string_view(line->text).substr(line->eq + 1), value);
    hit.start = line->start;
    hit.length = line->text.size();
    hit.eq = line->eq + 1;
  }
  return hit;
}

// Writes `value` (already as long as the room) over the room of the line
// where it differs. Returns the number of bytes written, or -1
// when the line no longer stands where the scan saw it, so that the caller
// takes the standard method instead of writing at a wrong place.
long Inscribe(const std::string& path, const KeyLine& hit, const std::string& value) {
  Channel channel;
  channel.Open(path, platform::OpenMode::ReadWrite);
  const std::uint64_t at = hit.start + hit.eq - 1;  // the "=" itself
  std::string old(hit.room() + 1, '\0');
  std::size_t got = platform::ReadAt(channel.file(), at, old.data(), old.size());
  if (got != old.size() || old[0] != '=' || old.find('\r', 1) != std::string::npos) return -1;
  // Only the bytes that differ count as inscribed; they go to disk in one
  // write from the first to the last of them (at most kMaxInPlaceWrite, the
  // caller sees to it), and a failed write is undone, so a failure leaves
  // the old value or the new one, never a mixture.
  long inscribed = 0;
  std::size_t first = value.size(), last = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (old[i + 1] == value[i]) continue;
    ++inscribed;
    first = std::min(first, i);
    last = i;
  }
  if (inscribed > 0) {
    const std::uint64_t from = at + 1 + first;
    const std::size_t span = last - first + 1;
    CheckLocksHeld(path);
    try {
      platform::WriteAt(channel.file(), from, std::string_view(value).substr(first, span));
      platform::Touch(channel.file());
    } catch (const Error&) {
      // A write that stopped part of the way, or that could not be stamped
      // and so is reported as failed, is put back to the old bytes.
      try {
        platform::WriteAt(channel.file(), from, std::string_view(old).substr(first + 1, span));
      } catch (const Error&) {
      }
      throw;
    }
    CheckWrittenInPlace(path, channel.file());
  }
  return inscribed;
}

// What one Set did, for the caches and the I/O log.
struct SetOutcome {
  std::string notes;    // the methods taken, as the log names them
  std::string written;  // the value as the file now holds it (an inscription pads it)
  RewriteChannels channels;
  long inscribed = 0;
};

// Whether WriteCache vouches that the file holds `value` for `key` already
// (all four fields of a slot match), so that Set has nothing to do.
bool AlreadyWritten(const std::string& path, const std::string& key, const std::string& value, const Probe& probe) {
  const ModuleState& s = State();
  if (!probe.found || s.CacheOff || s.WriteCacheOff) return false;
  const std::string stamp = StampOf(probe, path);
  const ValueSlot* slot = WriteCacheRing().Find([&](const ValueSlot& slot) {
    return TrimView(slot.path) == TrimView(path) && TrimView(slot.stamp) == stamp &&
           TrimView(slot.key) == TrimView(key) && TrimView(slot.value) == TrimView(value);
  });
  if (slot && s.IoLogOn)
    WriteIoLog("Database " + Trim(path) + " Set [" + Trim(key) + "] ==>> DeCached from write cache [" +
               Trim(slot->value) + "] value already recorded");
  return slot != nullptr;
}

// The ways in place: nothing when the key's first entry holds the value
// already, an append for a new key, an inscription of a value that fits
// the old line's room. False when none applies (the value does not fit, the
// line moved, or the write would be larger than kMaxInPlaceWrite): the
// caller rewrites the file.
bool WriteInPlace(const std::string& path, const std::string& key, const std::string& value, const Probe& probe,
                  SetOutcome& out) {
  KeyLine hit;
  if (probe.found) hit = Scan(path, key, value, probe.info.size);
  if (hit.found && hit.same_value) {
    out.notes = " Value already recorded. Aborting write.";
    return true;
  }
  if (!hit.found) {
    if (key.size() + 1 + value.size() + 4 > kMaxInPlaceWrite) return false;
    out.notes += "Appending. ";
    AppendLine(path, key + "=" + value);
    return true;
  }
  // "existant": the log's own spelling, which readers of old logs search for.
  out.notes += "Overwriting existant. ";
  if (value.size() > hit.room() || hit.room() > kMaxInPlaceWrite) return false;
  std::string fitted = value;
  std::string enlarged;
  if (value.size() < hit.room()) {
    fitted.append(hit.room() - value.size(), ' ');
    enlarged = "String enlarged (to " + Decimal(static_cast<long long>(hit.room())) + " bytes). ";
  }
  const long n = Inscribe(path, hit, fitted);
  if (n < 0) return false;
  out.notes += "Inscribing. " + enlarged;
  out.written = fitted;
  out.inscribed = n;
  return true;
}

// The standard method: the databank rewritten without the key's entries
// (and without blank and "="-edged entries), with the new entry last; a
// missing databank is created with the entry. `value` blank: a removal.
void WriteByRewrite(const std::string& name, const std::string& path, const std::string& key,
                    const std::string& value, SetOutcome& out) {
  out.notes += "Doesn't fit in or is empty (using standard method). ";
  if (DatabankExists(path)) CheckMayRewrite(path);
  SwapReservation swap(WaitForSwap(name, true));
  const std::string entry = IsBlank(value) ? std::string() : Trim(key) + "=" + Trim(value) + "\r\n";
  if (DatabankExists(path)) {  // again: the wait for the swap file may have been long
    const std::string_view wanted = TrimView(key);
    const KeyPrefix prefix(key);
    out.channels = Rewrite(
        path,
        [wanted](std::string_view line) {
          const std::string_view t = TrimView(line);
          if (t.empty() || t.front() == '=' || t.back() == '=') return false;
          const std::optional<EntryParts> parts = SplitEntry(line);
          return !parts || parts->key.empty() || !SameIgnoringCase(parts->key, wanted);
        },
        entry, &prefix);
  } else if (!entry.empty()) {
    AppendLine(path, std::string_view(entry).substr(0, entry.size() - 2));
  }
  swap.Release();
}

// WriteCache learns the value now written. Older slots of this path and
// key, in any case, would vouch for a value the file no longer holds: they
// go, from both caches.
void RememberWritten(const std::string& path, const std::string& key, const std::string& written) {
  const ModuleState& s = State();
  if (s.CacheOff || s.WriteCacheOff) return;
  const Probe probe = ProbePath(path);
  const std::string stamp = probe.info.exists ? StampOf(probe.info) : std::string();
  const auto stale = [&](const ValueSlot& slot) {
    return TrimView(slot.path) == TrimView(path) && SameIgnoringCase(slot.key, key);
  };
  WriteCacheRing().Forget(stale);
  ReadCacheRing().Forget(stale);
  WriteCacheRing().Store(ValueSlot{Trim(path), stamp, key, written});
}

void LogSet(const std::string& name, const std::string& key, const SetOutcome& out) {
  WriteIoLog("Database " + name + " serial " + Decimal(out.channels.output) + " Set [" + key + "], [" + out.written +
             "]");
  WriteIoLog(" Methods: " + out.notes);
  WriteIoLog(" Swap serial " + Decimal(out.channels.input) + " Set");
  WriteIoLog(" Bytes inscribed " + Decimal(out.inscribed));
}

}  // namespace
}  // namespace detail

void Set(const std::string& name, const std::string& key, const std::string& value) {
  using namespace detail;
  platform::OperationScope scope("Set");
  detail::RetryWhenLockLost([&] {
    if (IsBlank(name) || IsBlank(key)) return;
    const std::string path = ResolveDatabankPath(name);
    if (path.empty() || path.back() == '\\') return;

    const bool removing = IsBlank(value);
    if (!removing) {
      CheckKey(key, path);
      CheckValue(value, path);
    }
    SetOutcome out;
    out.written = value;
    // Held from the scan to the end of the write; a removal takes it at once.
    std::optional<WriteLock> lock;
    bool in_place = false;
    if (removing) {
      lock.emplace(path);
      out.notes = "Removing. ";
    } else {
      const Probe probe = ProbePath(path);
      if (!probe.found) CheckWriteTarget(path, probe.info);
      if (AlreadyWritten(path, key, value, probe)) return;
      lock.emplace(path);
      in_place = WriteInPlace(path, key, value, probe, out);
    }
    if (!in_place) WriteByRewrite(name, path, key, removing ? std::string() : value, out);
    RememberWritten(path, key, out.written);
    if (State().IoLogOn) LogSet(name, key, out);
  });
}

void RemoveEntry(const std::string& name, const std::string& key) {
  platform::OperationScope scope("RemoveEntry");
  if (State().IoLogOn) WriteIoLog("Database " + name + " serial 0 RemoveEntry [" + key + "]");
  Set(name, key, std::string());
}

}  // namespace databank
