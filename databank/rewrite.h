// Writing a databank: the atomic rewrite, and the append in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "databank/key_match.h"

namespace databank::detail {

// Rewrites the databank at `path` keeping the lines `keep` accepts, each
// with CR LF, and then `extra` (full lines with CR LF, or empty). The new
// content is built in a temporary file beside the databank, flushed to disk
// and moved over it in one atomic step, so the path always holds a complete
// file. The caller holds the swap file meanwhile (SwapReservation).
// Returns the channels used: the new file's and the old file's.
struct RewriteChannels {
  int output = 0, input = 0;
};
// With `plain`, the lines that LineReader::TakePlain takes for it are kept
// as they stand without a call of `keep`, which must keep them too.
using LinePredicate = bool (*)(std::string_view line, const void* context);
RewriteChannels RewriteFile(const std::string& path, LinePredicate keep, const void* context,
                            std::string_view extra, const KeyPrefix* plain = nullptr);

template <typename Keep>
RewriteChannels Rewrite(const std::string& path, const Keep& keep, std::string_view extra,
                        const KeyPrefix* plain = nullptr) {
  return RewriteFile(
      path, [](std::string_view line, const void* ctx) { return (*static_cast<const Keep*>(ctx))(line); },
      &keep, extra, plain);
}

// The most that an append or an inscription writes in place. Such a write
// is one system call: a failure of it is undone (an append is cut back), and
// a writer killed during it tears it only in the short time the call copies
// a few pages. A larger write goes through a rewrite, which is whole or
// absent at any size and whatever becomes of the writer.
constexpr std::size_t kMaxInPlaceWrite = 64 * 1024;

// Appends `line` (without line end) to the databank at `path`, first ending
// a last line that has no line end. Creates the file when it is missing. A
// failed write is cut back; a line longer than kMaxInPlaceWrite goes in
// through a rewrite instead.
// Uses `channel` when given. Returns the channel number used.
int AppendLine(const std::string& path, std::string_view line, int channel = 0);

}  // namespace databank::detail
