// Finding the first line of one key, by several threads in a large file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "databank/key_match.h"
#include "platform/platform.h"

namespace databank::detail {

// The first line of the file, in file order, whose key `matcher` matches
// (`prefix` is the key's): its text without the line end, its byte offset
// and where its first "=" stands in it. Query and Set look a key up with it. A large file (`size`, as
// probed; the file may have changed since) is cut into PartStarts' parts
// that threads read and scan at once: the scan is bound by copying the
// file out of the system's cache, which one core does at a fraction of
// what the memory allows.
struct FoundLine {
  std::string text;
  std::uint64_t start = 0;
  std::size_t eq = 0;  // KeyMatcher::Match's answer
};
std::optional<FoundLine> FindKeyLine(platform::File* file, std::uint64_t size, const KeyMatcher& matcher,
                                     const KeyPrefix& prefix);

// The parts of a file of `size` bytes (as probed) for threads to read at
// once: the start of each, 0 first, each a line start; the last part runs
// to the end of the file. One part below Tuning::split_from.
std::vector<std::uint64_t> PartStarts(platform::File* file, std::uint64_t size);

// The start of the line after the first line end at or after `offset`; the
// end of the file when that line end is the file's last bytes, and nullopt
// when no line ends at or after `offset` (looking no further than about
// `within` bytes, in blocks of 4 KiB).
std::optional<std::uint64_t> LineStartAfter(platform::File* file, std::uint64_t offset,
                                            std::uint64_t within = UINT64_MAX);

}  // namespace databank::detail
