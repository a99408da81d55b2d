#include <cstring>

#include "databank/internal.h"

namespace databank::detail {

LineReader::LineReader(platform::File* file, std::size_t block)
    : file_(file), buffer_(new char[block]), capacity_(block) {}

bool LineReader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    // Keep the unfinished line at the front of the buffer.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    buffer_offset_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // A line longer than the buffer: grow to hold it.
    std::size_t bigger = capacity_ * 2;
    std::unique_ptr<char[]> grown(new char[bigger]);
    std::memcpy(grown.get(), buffer_.get(), end_);
    buffer_ = std::move(grown);
    capacity_ = bigger;
  }
  std::size_t n = platform::Read(file_, buffer_.get() + end_, capacity_ - end_);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += n;
  return true;
}

bool LineReader::Next(std::string_view* line) {
  if (skip_lf_) {
    if (begin_ == end_) Fill();
    if (begin_ < end_ && buffer_[begin_] == '\n') ++begin_;
    skip_lf_ = false;
  }
  std::size_t scanned = begin_;
  for (;;) {
    const char* base = buffer_.get();
    const void* cr = scanned < end_ ? std::memchr(base + scanned, '\r', end_ - scanned) : nullptr;
    if (cr) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
      *line = std::string_view(base + begin_, at - begin_);
      line_start_ = buffer_offset_ + begin_;
      line_ended_ = true;
      if (at + 1 < end_) {
        begin_ = at + (base[at + 1] == '\n' ? 2 : 1);
      } else {
        begin_ = at + 1;
        skip_lf_ = true;  // the LF, if any, is in the next block
      }
      return true;
    }
    std::size_t kept = end_ - begin_;
    if (!Fill()) {
      if (begin_ == end_) return false;
      *line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      line_start_ = buffer_offset_ + begin_;
      line_ended_ = false;
      begin_ = end_;
      return true;
    }
    scanned = begin_ + kept;  // Fill moved the unfinished line to the front
  }
}

}  // namespace databank::detail
