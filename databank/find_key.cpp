#include "databank/find_key.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "databank/databank.h"
#include "databank/key_match.h"
#include "databank/line_reader.h"
#include "databank/threads.h"
#include "databank/tuning.h"

namespace databank::detail {
namespace {

constexpr std::size_t kBlock = 1 << 17;
constexpr unsigned kMostParts = 4;

unsigned PartsWanted(std::uint64_t size) {
  const Tuning& tuning = CurrentTuning();
  if (size < tuning.split_from) return 1;
  unsigned parts = tuning.split_parts;
  if (parts == 0) parts = std::min(std::max(std::thread::hardware_concurrency(), 1u), kMostParts);
  return parts;
}

// Scans the lines from `from` up to `until` (line starts) for the key's
// first line; gives up, finding nothing, once `stop` is set.
std::optional<FoundLine> ScanPart(platform::File* file, const KeyMatcher& matcher, const KeyPrefix& prefix,
                                  std::uint64_t from, std::uint64_t until, const std::atomic<bool>* stop) {
  LineReader reader(file, kBlock, LineReader::Range{from, until, stop});
  std::string_view line;
  while (reader.NextMaybe(prefix, &line)) {
    const std::size_t eq = matcher.Match(line);
    if (eq != std::string_view::npos) return FoundLine{std::string(line), reader.line_start(), eq};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> LineStartAfter(platform::File* file, std::uint64_t offset, std::uint64_t within) {
  char window[4096];
  for (std::uint64_t at = offset; at - offset < within;) {
    const std::size_t got = platform::ReadAt(file, at, window, sizeof window);
    if (got == 0) return std::nullopt;
    const void* cr = std::memchr(window, '\r', got);
    if (!cr) {
      at += got;
      continue;
    }
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(cr) - window);
    const std::uint64_t after = at + i + 1;
    char next = 0;
    if (i + 1 < got) {
      next = window[i + 1];
    } else if (platform::ReadAt(file, after, &next, 1) == 0) {
      return after;  // the file ends with this CR
    }
    return after + (next == '\n' ? 1 : 0);
  }
  return std::nullopt;
}

std::vector<std::uint64_t> PartStarts(platform::File* file, std::uint64_t size) {
  // Each cut at the next line start after an even share of the size,
  // dropped where no line ends within the share (a line that long leaves
  // no room for a part) or where it would leave an empty part. A read that
  // fails here leaves that cut out: the part before it reads on over the
  // same bytes and fails, or not, where a scan of the whole file would.
  const unsigned wanted = PartsWanted(size);
  const std::uint64_t share = size / wanted;
  std::vector<std::uint64_t> starts{0};
  for (unsigned k = 1; k < wanted; ++k) {
    std::optional<std::uint64_t> start;
    try {
      start = LineStartAfter(file, share * k, share);
    } catch (const platform::Error&) {
      continue;
    }
    if (start && *start < size && *start > starts.back()) starts.push_back(*start);
  }
  return starts;
}

std::optional<FoundLine> FindKeyLine(platform::File* file, std::uint64_t size, const KeyMatcher& matcher,
                                     const KeyPrefix& prefix) {
  const std::vector<std::uint64_t> starts = PartStarts(file, size);
  if (starts.size() == 1) return ScanPart(file, matcher, prefix, 0, UINT64_MAX, nullptr);
  // The answer is that of the first part, in file order, that found the key
  // or failed: a scan of the whole file would have met that line or that
  // failure first and stopped there.
  std::vector<std::optional<FoundLine>> found(starts.size());
  const std::size_t first = ForEachPart(starts.size(), [&](std::size_t i, const std::atomic<bool>& stop) {
    const std::uint64_t until = i + 1 < starts.size() ? starts[i + 1] : UINT64_MAX;  // the last part reads to the end
    found[i] = ScanPart(file, matcher, prefix, starts[i], until, &stop);
    return found[i].has_value();
  });
  if (first == starts.size()) return std::nullopt;
  return std::move(found[first]);
}

}  // namespace databank::detail
