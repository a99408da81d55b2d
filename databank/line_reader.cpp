#include <cstring>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define OXU_SCAN_SSE2 1
#endif

#include "databank/internal.h"

namespace databank::detail {

LineReader::LineReader(platform::File* file, std::size_t block)
    : file_(file), buffer_(new char[block]), capacity_(block) {}

// Lines are short next to a block: finding each line end with its own
// memchr costs more in calls than in bytes. The reader instead marks every
// CR of a 64-byte chunk at once and then takes the line ends from the mask.
std::size_t LineReader::FindCr(std::size_t from) {
#ifdef OXU_SCAN_SSE2
  const char* base = buffer_.get();
  for (;;) {
    const std::size_t chunk = from & ~static_cast<std::size_t>(63);
    if (chunk + 64 > end_) break;
    if (chunk != mask_chunk_) {
      const __m128i cr = _mm_set1_epi8('\r');
      std::uint64_t m = 0;
      for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + chunk + 16 * i));
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))))
             << (16 * i);
      }
      mask_ = m;
      mask_chunk_ = chunk;
    }
    const std::uint64_t bits = mask_ & (~std::uint64_t{0} << (from - chunk));
    if (bits) return chunk + static_cast<std::size_t>(__builtin_ctzll(bits));
    from = chunk + 64;
  }
#endif
  if (from >= end_) return end_;
  const void* cr = std::memchr(buffer_.get() + from, '\r', end_ - from);
  return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buffer_.get()) : end_;
}

bool LineReader::Fill() {
  if (eof_) return false;
  mask_chunk_ = static_cast<std::size_t>(-1);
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
    const std::size_t at = FindCr(scanned);
    if (at < end_) {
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
