#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "databank/internal.h"

namespace databank::detail {
namespace {

SplitScan split_scan;

constexpr std::size_t kBlock = 1 << 17;
constexpr unsigned kMostParts = 4;

unsigned PartsWanted(std::uint64_t size) {
  if (size < split_scan.from) return 1;
  unsigned parts = split_scan.parts;
  if (parts == 0) parts = std::min(std::max(std::thread::hardware_concurrency(), 1u), kMostParts);
  return parts;
}

// One part of the file and what its scan found. `stop` is set once an
// earlier part has found the key or failed: nothing this part finds would
// count any more.
struct Part {
  std::uint64_t from = 0, until = 0;
  std::atomic<bool> stop{false};
  std::optional<FoundLine> found;
  ThreadFailure failure;
};

void ScanPart(platform::File* file, const KeyMatcher& matcher, const KeyPrefix& prefix, Part& part) {
  LineReader reader(file, kBlock, LineReader::Range{part.from, part.until, &part.stop});
  std::string_view line;
  while (reader.NextMaybe(prefix, &line)) {
    const std::size_t eq = matcher.Match(line);
    if (eq == std::string_view::npos) continue;
    part.found = FoundLine{std::string(line), reader.line_start(), eq};
    return;
  }
}

// Joins the threads of the later parts on every way out, telling them
// first to stop when the answer is known (or the scan failed).
class Workers {
 public:
  explicit Workers(std::vector<Part>& parts) : parts_(parts), threads_(parts.size()) {}
  ~Workers() {
    for (Part& part : parts_) part.stop.store(true, std::memory_order_relaxed);
    for (std::jthread& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts the scan of parts_[i] (i >= 1) in a thread of its own; false
  // when no thread could be started.
  bool Start(std::size_t i, platform::File* file, const KeyMatcher& matcher, const KeyPrefix& prefix) {
    return StartThread(&threads_[i], [this, i, file, &matcher, &prefix] {
      Part& part = parts_[i];
      try {
        ScanPart(file, matcher, prefix, part);
      } catch (...) {
        part.failure.Catch();
      }
      // What a later part finds no longer counts.
      if (part.found || part.failure)
        for (std::size_t j = i + 1; j < parts_.size(); ++j) parts_[j].stop.store(true, std::memory_order_relaxed);
    });
  }
  void Wait(std::size_t i) { threads_[i].join(); }

 private:
  std::vector<Part>& parts_;
  std::vector<std::jthread> threads_;
};

}  // namespace

SplitScan SetSplitScan(SplitScan split) { return std::exchange(split_scan, split); }

bool StartThread(std::jthread* thread, std::function<void()> work) {
  try {
    if (split_scan.threads_fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    *thread = std::jthread(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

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
  std::vector<Part> parts(starts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].from = starts[i];
    parts[i].until = i + 1 < parts.size() ? starts[i + 1] : UINT64_MAX;  // the last part reads to the end
  }
  if (parts.size() == 1) {
    ScanPart(file, matcher, prefix, parts[0]);
    return std::move(parts[0].found);
  }

  // The first part is scanned here, the others by threads (a part whose
  // thread the system refused is scanned here in its turn). The answer is
  // that of the first part, in file order, that found the key or failed:
  // a scan of the whole file would have met that line or that failure
  // first and stopped there.
  Workers workers(parts);
  std::vector<char> here(parts.size(), 0);
  for (std::size_t i = 1; i < parts.size(); ++i) here[i] = !workers.Start(i, file, matcher, prefix);
  ScanPart(file, matcher, prefix, parts[0]);  // throws after ~Workers stopped the others
  if (parts[0].found) return std::move(parts[0].found);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (here[i]) {
      ScanPart(file, matcher, prefix, parts[i]);
    } else {
      workers.Wait(i);
      parts[i].failure.Rethrow();
    }
    if (parts[i].found) return std::move(parts[i].found);
  }
  return std::nullopt;
}

}  // namespace databank::detail
