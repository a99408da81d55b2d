#include <algorithm>
#include <cstring>
#include <optional>

#include "databank/internal.h"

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
    try {
      platform::WriteAt(channel.file(), from, std::string_view(value).substr(first, span));
    } catch (const Error&) {
      // A write that stopped part of the way is put back to the old bytes.
      try {
        platform::WriteAt(channel.file(), from, std::string_view(old).substr(first + 1, span));
      } catch (const Error&) {
      }
      throw;
    }
    platform::Touch(channel.file());
  }
  return inscribed;
}

}  // namespace
}  // namespace detail

void Set(const std::string& name, const std::string& key, const std::string& value) {
  using namespace detail;
  platform::OperationScope scope("Set");
  if (IsBlank(name) || IsBlank(key)) return;
  ModuleState& s = State();
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || path.back() == '\\') return;

  const bool removing = IsBlank(value);
  if (!removing) {
    CheckKey(key, path);
    CheckValue(value, path);
  }

  // Held from the scan to the end of the write; a removal takes it at once.
  std::optional<WriteLock> lock;
  std::string notes;
  std::string written = value;
  RewriteChannels channels;
  long inscribed = 0;
  bool standard = removing;

  if (removing) {
    lock.emplace(path);
    notes = "Removing. ";
  } else {
    Probe probe = ProbePath(path);
    if (!probe.found) CheckWriteTarget(path, probe.info);
    if (probe.found && !s.CacheOff && !s.WriteCacheOff) {
      const std::string stamp = StampOf(probe, path);
      for (const ValueSlot& slot : s.WriteCache) {
        if (TrimView(slot.path) == TrimView(path) && TrimView(slot.stamp) == stamp &&
            TrimView(slot.key) == TrimView(key) && TrimView(slot.value) == TrimView(value)) {
          if (s.IoLogOn)
            WriteIoLog("Database " + Trim(path) + " Set [" + Trim(key) + "] ==>> DeCached from write cache [" +
                       Trim(slot.value) + "] value already recorded");
          return;
        }
      }
    }

    lock.emplace(path);
    KeyLine hit;
    if (probe.found) hit = Scan(path, key, value, probe.info.size);
    if (hit.found && hit.same_value) {
      notes = " Value already recorded. Aborting write.";
    } else if (!hit.found) {
      if (key.size() + 1 + value.size() + 4 > kMaxInPlaceWrite) {
        standard = true;
      } else {
        notes += "Appending. ";
        AppendLine(path, key + "=" + value);
      }
    } else {
      notes += "Overwriting existant. ";
      if (value.size() > hit.room() || hit.room() > kMaxInPlaceWrite) {
        standard = true;
      } else {
        std::string fitted = value;
        std::string enlarged;
        if (value.size() < hit.room()) {
          fitted.append(hit.room() - value.size(), ' ');
          enlarged = "String enlarged (to " + Decimal(static_cast<long long>(hit.room())) + " bytes). ";
        }
        long n = Inscribe(path, hit, fitted);
        if (n >= 0) {
          notes += "Inscribing. " + enlarged;
          written = fitted;
          inscribed = n;
        } else {
          standard = true;
        }
      }
    }
  }

  if (standard) {
    notes += "Doesn't fit in or is empty (using standard method). ";
    if (DatabankExists(path)) CheckMayRewrite(path);
    SwapReservation swap(WaitForSwap(name, true));
    const std::string entry = removing ? std::string() : Trim(key) + "=" + Trim(value) + "\r\n";
    if (DatabankExists(path)) {
      const std::string_view wanted = TrimView(key);
      const KeyPrefix prefix(key);
      channels = Rewrite(
          path,
          [wanted](std::string_view line) {
            std::string_view t = TrimView(line);
            if (t.empty() || t.front() == '=' || t.back() == '=') return false;
            std::size_t at = line.find('=');
            return at == std::string_view::npos || at == 0 || !SameIgnoringCase(line.substr(0, at), wanted);
          },
          entry, &prefix);
    } else if (!removing) {
      AppendLine(path, std::string_view(entry).substr(0, entry.size() - 2));
    }
    swap.Release();
  }

  if (!s.CacheOff && !s.WriteCacheOff) {
    const std::string stamp = ProbePath(path).info.exists ? FileStamp(path) : std::string();
    // Older slots of this path and key, in any case, would vouch for a value
    // the file no longer holds: they go, from both caches.
    auto stale = [&](const ValueSlot& slot) {
      return TrimView(slot.path) == TrimView(path) && SameIgnoringCase(slot.key, key);
    };
    for (ValueSlot& slot : s.WriteCache)
      if (stale(slot)) slot = ValueSlot{};
    for (ValueSlot& slot : s.ReadCache)
      if (stale(slot)) slot = ValueSlot{};
    s.WriteCacheNext = static_cast<std::uint8_t>((s.WriteCacheNext + 1) % kCacheSlots);
    s.WriteCache[s.WriteCacheNext] = ValueSlot{Trim(path), stamp, key, written};
  }
  if (s.IoLogOn) {
    WriteIoLog("Database " + name + " serial " + Decimal(channels.output) + " Set [" + key + "], [" + written + "]");
    WriteIoLog(" Methods: " + notes);
    WriteIoLog(" Swap serial " + Decimal(channels.input) + " Set");
    WriteIoLog(" Bytes inscribed " + Decimal(inscribed));
  }
}

void RemoveEntry(const std::string& name, const std::string& key) {
  platform::OperationScope scope("RemoveEntry");
  if (State().IoLogOn) WriteIoLog("Database " + name + " serial 0 RemoveEntry [" + key + "]");
  Set(name, key, std::string());
}

}  // namespace databank
