// Streaming a databank's lines, whole or a part of it, without an
// allocation per line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "databank/key_match.h"
#include "databank/scan.h"
#include "platform/platform.h"

namespace databank::detail {

// Streams the lines of an open file: a line ends at CR LF or at a lone CR;
// a lone LF is text. Memory stays the size of the longest line, at least
// one block; there is no allocation per line.
class LineReader {
 public:
  // With `read_ahead`, a second thread reads the next block while this one
  // looks at the current one (for files of many blocks: it costs a thread
  // and a second buffer). The file is read by that thread alone until the
  // reader is destroyed; a failure of its reads is thrown here as the same
  // platform::Error, naming this thread's operations. The reader waits for
  // a read in progress when it is destroyed, so the file must stay open
  // until then.
  explicit LineReader(platform::File* file, std::size_t block = 1 << 16, bool read_ahead = false);
  // A part of the file, read by position (ReadAt), so that several readers
  // may share one open file: the lines that begin at `from` and up to
  // `until`. Both must be line starts (0, just after a line end, or the end
  // of the file); `until` may lie past the end. Once `*stop` is set, the
  // reader ends at its next read, without handing out the line it is in.
  struct Range {
    std::uint64_t from = 0, until = UINT64_MAX;
    const std::atomic<bool>* stop = nullptr;
  };
  LineReader(platform::File* file, std::size_t block, const Range& range);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line (valid until the following call); false at the end.
  bool Next(std::string_view* line);
  // The next line that passes `prefix`, passing over the others without
  // looking at more than their first bytes and their line ends.
  bool NextMaybe(const KeyPrefix& prefix, std::string_view* line);
  // Hands every line that passes `prefix`, up to the end of the file, to
  // `visit`, many lines at a time. For scans after many lines.
  // With `take`, each line is first offered to it; the lines it does not
  // take go on as without it.
  void ForEachMaybe(const KeyPrefix& prefix, RunVisitor visit, void* context, SpanTaker take = nullptr);
  // The lines from here on, as they stand in the buffer with their line
  // ends, that end with CR LF, are neither empty nor begin or end with a
  // blank or "=", and fail `prefix`: none when the next line is another.
  // The view is valid until the next call.
  std::string_view TakePlain(const KeyPrefix& prefix);
  // Byte offset (from 0) of the line last returned.
  std::uint64_t line_start() const noexcept { return line_start_; }
  // Whether the line last returned had a line end.
  bool line_ended() const noexcept { return line_ended_; }

 private:
  bool Fill();  // reads more; false at the end of the file
  bool FillAhead();  // Fill with read_ahead
  void Grow(std::size_t at_least);  // a larger buffer, holding the data
  std::size_t FindCr(std::size_t from);  // index of the next CR in the buffer, or end_
  // From the line start `from`, passes over the lines that fail `prefix`
  // and end within the buffer; returns the start of the first other line.
  std::size_t Skip(const KeyPrefix& prefix, std::size_t from) const noexcept;

  platform::File* file_;
  // 64-byte aligned: the scans load the buffer a 64-byte chunk at a time.
  struct AlignedFree {
    void operator()(char* p) const noexcept { ::operator delete[](p, std::align_val_t{64}); }
  };
  using Buffer = std::unique_ptr<char[], AlignedFree>;
  static Buffer NewBuffer(std::size_t size) {
    return Buffer(static_cast<char*>(::operator new[](size, std::align_val_t{64})));
  }
  Buffer buffer_;
  std::size_t capacity_, begin_ = 0, end_ = 0;
  std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  // A Range: reads by position from next_read_ up to until_.
  bool positional_ = false;
  std::uint64_t next_read_ = 0, until_ = UINT64_MAX;
  const std::atomic<bool>* stop_ = nullptr;
  std::uint64_t line_start_ = 0;
  bool eof_ = false, skip_lf_ = false, line_ended_ = false;
  struct ReadAhead;
  std::unique_ptr<ReadAhead> ahead_;
};

}  // namespace databank::detail
