// Line access: counting a databank's lines and reading a line by number.

#include <optional>

#include "databank/cache_ring.h"
#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/line_reader.h"
#include "databank/numbers.h"
#include "databank/probe.h"
#include "databank/state.h"
#include "databank/text.h"

namespace databank {
namespace detail {
namespace {

// Counts lines as they are read: every line, less a final empty one.
class LineCounter {
 public:
  void Add(std::string_view line) {
    ++lines_;
    last_empty_ = line.empty();
  }
  std::int32_t count() const { return static_cast<std::int32_t>(last_empty_ ? lines_ - 1 : lines_); }

 private:
  long long lines_ = 0;
  bool last_empty_ = false;
};

void StoreLineCount(const std::string& name, const std::string& path, std::int32_t count) {
  LineCountCacheRing().Store(LineCountSlot{name, FileStamp(path), count});
}

}  // namespace
}  // namespace detail

std::int32_t NumberOfLines(const std::string& name) {
  using namespace detail;
  platform::OperationScope scope("NumberOfLines");
  ModuleState& s = State();
  const std::string path = ResolveDatabankPath(name);
  // No file, or an empty one: 0, and nothing else happens. A hidden file has
  // a length and goes on, though the lookup below does not find it.
  const platform::FileInfo info = path.empty() ? platform::FileInfo{} : platform::Stat(path);
  if (!info.exists || !info.regular || info.size == 0) return 0;

  if (!s.CacheOff) {
    const std::string stamp = StampOf(info);
    if (const LineCountSlot* slot = LineCountCacheRing().Find(
            [&](const LineCountSlot& slot) { return slot.name == name && slot.stamp == stamp; }))
      return slot->count;
  }

  std::int32_t result = 0;
  int channel = 0;
  if (DatabankExists(path)) {
    Channel file;
    channel = file.Open(path, platform::OpenMode::Read);
    LineReader reader(file.file());
    LineCounter counter;
    std::string_view line;
    while (reader.Next(&line)) counter.Add(line);
    result = counter.count();
  }
  if (!s.CacheOff) StoreLineCount(name, path, result);
  if (s.IoLogOn)
    WriteIoLog("Database " + name + " serial " + Decimal(channel) + "(number of lines) ==>> [" + Decimal(result) +
               "]");
  return result;
}

EntryPair QueryByLineNumber(const std::string& name, std::int32_t line_number) {
  using namespace detail;
  platform::OperationScope scope("QueryByLineNumber");
  ModuleState& s = State();
  EntryPair answer;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || path.back() == '\\') return answer;
  const Probe probe = ProbePath(path);
  if (!probe.found || probe.info.size == 0) return answer;

  if (!s.CacheOff) {
    const std::string stamp = StampOf(probe, path);
    if (const LineSlot* slot = LineCacheRing().Find([&](const LineSlot& slot) {
          return slot.name == name && slot.stamp == stamp && slot.line == line_number;
        })) {
      if (s.IoLogOn)
        WriteIoLog("Database " + name + " Query by linenumber [" + Decimal(line_number) + "] ==>> DeCached [" +
                   slot->pair.Key + " = " + slot->pair.Value + "]");
      return slot->pair;
    }
  }

  // The channel stays open from a found line to the end of the call.
  Channel file;
  int channel = 0;
  if (DatabankExists(path)) {
    channel = file.Open(path, platform::OpenMode::Read);
    LineReader reader(file.file());
    LineCounter counter;
    bool found = false;
    std::int64_t number = 0;
    std::string_view line;
    while (reader.Next(&line)) {
      counter.Add(line);
      ++number;
      if (number != line_number) continue;
      // A line without "=" answers nothing; the count then goes on to the end.
      if (const std::optional<EntryParts> parts = SplitEntry(line)) {
        answer = EntryPair{Trim(parts->key), Trim(parts->value)};
        found = true;
        break;
      }
    }
    if (!found) {
      file.Close();
      answer = EntryPair{};
      if (!s.CacheOff) StoreLineCount(name, path, counter.count());
    }
  }
  if (!s.CacheOff) LineCacheRing().Store(LineSlot{name, FileStamp(path), line_number, answer});
  if (s.IoLogOn)
    WriteIoLog("Database " + name + " serial " + Decimal(channel) + " QueryByLineNumber [" + Decimal(line_number) +
               "] ==>> [" + answer.Key + "=" + answer.Value + "]");
  return answer;
}

}  // namespace databank
