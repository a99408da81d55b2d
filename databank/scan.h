// The primitives of the line scans: 8 bytes as a number, the CRs of a
// 64-byte chunk as a bit mask, and a walk over those masks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define OXU_HAVE_SSE2 1
#endif

namespace databank::detail {

// The 8 bytes at p as a little-endian number: byte 0 lowest.
inline std::uint64_t Load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
#if defined(__cpp_lib_byteswap)
    w = std::byteswap(w);
#else
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = r << 8 | ((w >> (8 * i)) & 0xFF);
    w = r;
#endif
  }
  return w;
}

// Bit i set where p[i] is a CR, for the 64 bytes at p (16 at a time with
// SSE2).
inline std::uint64_t CrMask64(const char* p) noexcept {
#if defined(OXU_HAVE_SSE2)
  const __m128i cr = _mm_set1_epi8('\r');
  const auto bits = [&](int i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))));
  };
  return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(p[i] == '\r') << i;
  return mask;
#endif
}

// The CRs of a buffer from a line start `s` on, in order, taken from the
// masks of whole 64-byte chunks: a chunk is looked at while it and `after`
// bytes more are in the buffer (up to `end`), so that the bytes just after
// a CR may be read. Every walk over a buffer's CRs goes through it.
template <std::uint64_t (*Mask)(const char*) = CrMask64>
class CrWalk {
 public:
  CrWalk(const char* base, std::size_t end, std::size_t s, std::size_t after) noexcept
      : base_(base), end_(end), after_(after), chunk_(s & ~std::size_t{63}) {
    fits_ = chunk_ + 64 + after <= end;
    if (fits_) bits_ = Mask(base + chunk_) & (~std::uint64_t{0} << (s - chunk_));
  }
  // Whether the chunk of `s` is whole in the buffer; when not, Next() finds nothing.
  bool fits() const noexcept { return fits_; }
  // Once Next() has returned false: where the bytes it looked at end (0 when
  // it looked at none); every CR from `s` up to there has come from Next().
  std::size_t covered() const noexcept { return fits_ ? chunk_ : 0; }
  // The next CR; false where the whole chunks of the buffer end.
  bool Next(std::size_t* cr) noexcept {
    while (bits_ == 0) {
      chunk_ += 64;
      if (chunk_ + 64 + after_ > end_) return false;
      bits_ = Mask(base_ + chunk_);
    }
    *cr = chunk_ + static_cast<std::size_t>(std::countr_zero(bits_));
    bits_ &= bits_ - 1;
    return true;
  }

 private:
  const char* base_;
  std::size_t end_, after_, chunk_;
  std::uint64_t bits_ = 0;
  bool fits_;
};

// Lines handed over by LineReader::ForEachMaybe: line i is the bytes from
// base + starts[i] to base + ends[i], and begins at file offset offset +
// starts[i].
struct LineRun {
  const char* base;
  std::uint64_t offset;
  const std::size_t* starts;
  const std::size_t* ends;
  std::size_t count;
};
using RunVisitor = void (*)(void* context, const LineRun& run);
// Takes lines straight from the reader's buffer, for a caller that knows
// what the next lines hold: gets the buffer, the file offset of base[0],
// the start of the current line and the end of the data, which it may read
// up to; returns the start of the first line it did not take (`from` when
// it takes none).
using SpanTaker = std::size_t (*)(void* context, const char* base, std::uint64_t offset, std::size_t from,
                                  std::size_t end);

}  // namespace databank::detail
