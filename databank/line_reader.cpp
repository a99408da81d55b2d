#include <bit>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#define OXU_SCAN_X86 1  // SSE2 always; AVX2 and AVX-512 when the processor has them
#endif

#include "databank/internal.h"

namespace databank::detail {

namespace {

inline std::uint64_t Load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

}  // namespace

// Upper case as UpperChar gives it: a letter A to Z or a Latin-1 capital
// (0xC0 to 0xDE, not 0xD7) has exactly one other byte of the same upper
// case, itself with 0x20 added, so OR-ing 0x20 into both sides compares
// them case aside. The four capitals whose small letters lie elsewhere
// (0x8A, 0x8C, 0x8E, 0x9F) are left out of the comparison; any other byte
// is compared exactly.
KeyPrefix::KeyPrefix(std::string_view key) {
  const std::string upper = Upper(TrimView(key));
  length_ = upper.size() < 8 ? upper.size() : 8;
  for (std::size_t i = 0; i < length_; ++i) {
    const auto k = static_cast<unsigned char>(upper[i]);
    std::uint64_t fold = 0, care = 0xFF, want = k;
    if ((k >= 'A' && k <= 'Z') || (k >= 0xC0 && k <= 0xDE && k != 0xD7)) {
      fold = 0x20;
      want = k | 0x20;
    } else if (k == 0x8A || k == 0x8C || k == 0x8E || k == 0x9F) {
      care = want = 0;
    }
    fold_ |= fold << (8 * i);
    care_ |= care << (8 * i);
    want_ |= want << (8 * i);
  }
}

bool KeyPrefix::Covers(std::size_t n) const noexcept {
  if (n > length_) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (care(i) != 0xFF) return false;
  return true;
}

bool KeyPrefix::MayMatch(std::string_view line) const noexcept {
  if (!line.empty() && line.front() == ' ') return true;
  if (line.size() < length_) return false;
  char bytes[8] = {};
  std::memcpy(bytes, line.data(), line.size() < 8 ? line.size() : 8);
  return MayMatch(Load8(bytes));
}

namespace {

// ---------------------------------------------------------------------------
// CR masks: bit i set where base[i] is a CR, for the 64 bytes at `base`.

#ifdef OXU_SCAN_X86
inline std::uint64_t CrMaskSse2(const char* base) noexcept {
  const __m128i cr = _mm_set1_epi8('\r');
  const auto bits = [&](int i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16 * i));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))));
  };
  return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
}

__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline std::uint64_t CrMaskAvx2(const char* base) noexcept {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 32));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, cr))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, cr))))
             << 32;
}
#endif

// A chunk is looked at while it and 9 bytes after it are in the buffer: the
// byte after a CR decides whether an LF belongs to its line end, and the
// next line's first 8 bytes are compared.
constexpr std::size_t kAfter = 9;

// The scan after a key spends its time in the Skip functions. This one
// takes the lines one by one: an 8-byte look at the start of each, and one
// bit of a CR mask for its end. It stops at a line that passes the prefix,
// or where the rest of a line, its line end or its first 8 bytes are not
// all in the buffer yet; Next() then takes over for that line.
template <std::uint64_t (*Mask)(const char*)>
inline std::size_t SkipByLines(const char* base, std::size_t end, const KeyPrefix& prefix,
                               std::size_t s) noexcept {
  std::size_t chunk = s & ~std::size_t{63};
  if (chunk + 64 + kAfter > end) return s;
  std::uint64_t bits = Mask(base + chunk) & (~std::uint64_t{0} << (s - chunk));
  for (;;) {
    if (prefix.MayMatch(Load8(base + s))) return s;
    while (bits == 0) {
      chunk += 64;
      if (chunk + 64 + kAfter > end) return s;
      bits = Mask(base + chunk);
    }
    const std::size_t cr = chunk + static_cast<unsigned>(__builtin_ctzll(bits));
    bits &= bits - 1;
    s = cr + 1 + static_cast<std::size_t>(base[cr + 1] == '\n');
  }
}

// The same walk over the lines, for scans after many lines (a family's):
// the lines that pass the prefix are collected, with their ends taken from
// the same CR mask, and handed to `visit` a run at a time. Returns the
// start of the first line not yet looked at.
constexpr std::size_t kRun = 256;

// With `sparse`, it also returns after kSparse lines in a row that fail,
// for the caller to skip faster to the next line that passes.
constexpr int kSparse = 16;

template <std::uint64_t (*Mask)(const char*)>
inline std::size_t VisitByLines(const char* base, std::size_t end, std::uint64_t offset, const KeyPrefix& prefix,
                                std::size_t s, RunVisitor visit, void* context, bool sparse) {
  std::size_t chunk = s & ~std::size_t{63};
  if (chunk + 64 + kAfter > end) return s;
  std::size_t starts[kRun], ends[kRun];
  std::size_t count = 0;
  int failed = 0;
  std::uint64_t bits = Mask(base + chunk) & (~std::uint64_t{0} << (s - chunk));
  for (;;) {
    const bool passes = prefix.MayMatch(Load8(base + s));
    failed = passes ? 0 : failed + 1;
    if (sparse && failed > kSparse) {
      if (count) visit(context, LineRun{base, offset, starts, ends, count});
      return s;
    }
    while (bits == 0) {
      chunk += 64;
      if (chunk + 64 + kAfter > end) {
        if (count) visit(context, LineRun{base, offset, starts, ends, count});
        return s;
      }
      bits = Mask(base + chunk);
    }
    const std::size_t cr = chunk + static_cast<unsigned>(__builtin_ctzll(bits));
    bits &= bits - 1;
    starts[count] = s;
    ends[count] = cr;
    count += passes;
    if (count == kRun) {
      visit(context, LineRun{base, offset, starts, ends, count});
      count = 0;
    }
    s = cr + 1 + static_cast<std::size_t>(base[cr + 1] == '\n');
  }
}

#ifdef OXU_SCAN_X86
__attribute__((flatten)) std::size_t SkipSse2(const char* base, std::size_t end, const KeyPrefix& prefix,
                                              std::size_t s) noexcept {
  return SkipByLines<CrMaskSse2>(base, end, prefix, s);
}

__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten)) std::size_t SkipAvx2(const char* base, std::size_t end,
                                                             const KeyPrefix& prefix, std::size_t s) noexcept {
  return SkipByLines<CrMaskAvx2>(base, end, prefix, s);
}

__attribute__((flatten)) std::size_t VisitSse2(const char* base, std::size_t end, std::uint64_t offset, const KeyPrefix& prefix,
                      std::size_t s, RunVisitor visit, void* context) {
  return VisitByLines<CrMaskSse2>(base, end, offset, prefix, s, visit, context, false);
}

__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten)) std::size_t VisitAvx2(
    const char* base, std::size_t end, std::uint64_t offset, const KeyPrefix& prefix, std::size_t s, RunVisitor visit,
    void* context, bool sparse) {
  return VisitByLines<CrMaskAvx2>(base, end, offset, prefix, s, visit, context, sparse);
}

// With AVX-512 the lines are not visited one by one: for each 64-byte
// chunk, one mask marks the bytes that follow a CR by one or two places
// (every line start is among them) and another the bytes at which the
// first and the last two bytes of the key's prefix match (or a blank
// stands). Only the rare bytes in both are looked at more closely.
struct Probes512 {
  __m512i fold_first, want_first, fold_before, want_before, fold_last, want_last, cr, blank;
  std::size_t before_last, last;
};

// The bytes of the 64 at p that may begin a line that passes. The CR masks
// come from loads one and two bytes back (p - 2 must be in the buffer).
//
// Comparisons into masks all go to one execution port; the bytes are
// instead combined as vectors, where a zero byte means "matches": for each
// probe (byte | fold) ^ want, OR-ed together; a blank is a match too (the
// minimum of the two is zero when either is); likewise a CR one or two
// bytes back. Two tests turn them into masks.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline std::uint64_t Candidates512(
    const char* p, const Probes512& q) noexcept {
  constexpr int kOrXor = 0x56;  // (a | b) ^ c
  constexpr int kOr3 = 0xFE;    // a | b | c
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i first = _mm512_ternarylogic_epi32(v, q.fold_first, q.want_first, kOrXor);
  const __m512i before =
      _mm512_ternarylogic_epi32(_mm512_loadu_si512(p + q.before_last), q.fold_before, q.want_before, kOrXor);
  const __m512i last = _mm512_ternarylogic_epi32(_mm512_loadu_si512(p + q.last), q.fold_last, q.want_last, kOrXor);
  const __m512i prefix = _mm512_min_epu8(_mm512_ternarylogic_epi32(first, before, last, kOr3),
                                         _mm512_xor_si512(v, q.blank));
  const __m512i after_cr = _mm512_min_epu8(_mm512_xor_si512(_mm512_loadu_si512(p - 1), q.cr),
                                           _mm512_xor_si512(_mm512_loadu_si512(p - 2), q.cr));
  return _cvtmask64_u64(_kand_mask64(_mm512_testn_epi8_mask(prefix, prefix), _mm512_testn_epi8_mask(after_cr, after_cr)));
}

// The first candidate of `candidates` (bits of the chunk at `chunk`) that
// is a true line start and passes the prefix; npos when none is.
inline std::size_t FirstTrueCandidate(const char* base, std::size_t chunk, std::uint64_t candidates,
                                      const KeyPrefix& prefix) noexcept {
  while (candidates) {
    const std::size_t q = chunk + static_cast<unsigned>(__builtin_ctzll(candidates));
    candidates &= candidates - 1;
    // A true line start: after a CR and not the LF of its line end, or
    // after a CR LF.
    const bool starts = base[q - 1] == '\r' ? base[q] != '\n' : (base[q - 1] == '\n' && base[q - 2] == '\r');
    if (starts && prefix.MayMatch(Load8(base + q))) return q;
  }
  return std::string_view::npos;
}

__attribute__((target("avx512f,avx512bw"))) std::size_t SkipAvx512(const char* base, std::size_t end,
                                                                  const KeyPrefix& prefix, std::size_t s) noexcept {
  if (s + 8 > end || prefix.MayMatch(Load8(base + s))) return s;
  std::size_t chunk = s & ~std::size_t{63};
  if (chunk + 64 + kAfter > end) return s;

  // Keys often differ only in their last characters (Name1, Name2): the
  // last two bytes of the prefix are compared, and the first. A byte left
  // out of the comparison compares as equal.
  const std::size_t length = prefix.length();
  Probes512 q;
  q.last = length ? length - 1 : 0;
  q.before_last = q.last ? q.last - 1 : 0;
  const auto fold = [&](std::size_t i) {
    return static_cast<char>(length > 0 && prefix.care(i) == 0xFF ? prefix.fold(i) : 0xFF);
  };
  const auto want = [&](std::size_t i) {
    return static_cast<char>(length > 0 && prefix.care(i) == 0xFF ? prefix.want(i) : 0xFF);
  };
  q.fold_first = _mm512_set1_epi8(fold(0));
  q.want_first = _mm512_set1_epi8(want(0));
  q.fold_before = _mm512_set1_epi8(fold(q.before_last));
  q.want_before = _mm512_set1_epi8(want(q.before_last));
  q.fold_last = _mm512_set1_epi8(fold(q.last));
  q.want_last = _mm512_set1_epi8(want(q.last));
  q.cr = _mm512_set1_epi8('\r');
  q.blank = _mm512_set1_epi8(' ');

  // The first chunk: only bytes after s; the chunk at 0 has no bytes
  // before it, so its CR mask is shifted instead.
  {
    const std::uint64_t after = ~std::uint64_t{0} << (s - chunk) << 1;
    std::uint64_t candidates;
    if (chunk >= 64) {
      candidates = Candidates512(base + chunk, q);
    } else {
      const char* p = base;
      const __m512i v = _mm512_loadu_si512(p);
      __mmask64 m = _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, q.fold_first), q.want_first);
      m = _mm512_mask_cmpeq_epi8_mask(m, _mm512_or_si512(_mm512_loadu_si512(p + q.before_last), q.fold_before),
                                      q.want_before);
      m = _mm512_mask_cmpeq_epi8_mask(m, _mm512_or_si512(_mm512_loadu_si512(p + q.last), q.fold_last),
                                      q.want_last);
      m = _kor_mask64(m, _mm512_cmpeq_epi8_mask(v, q.blank));
      const std::uint64_t crs = _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, q.cr));
      candidates = _cvtmask64_u64(m) & (crs << 1 | crs << 2);
    }
    const std::size_t found = FirstTrueCandidate(base, chunk, candidates & after, prefix);
    if (found != std::string_view::npos) return found;
    chunk += 64;
  }
  // Two chunks a turn, one test for both.
  for (; chunk + 128 + kAfter <= end; chunk += 128) {
    const std::uint64_t first = Candidates512(base + chunk, q);
    const std::uint64_t second = Candidates512(base + chunk + 64, q);
    if ((first | second) == 0) continue;
    std::size_t found = FirstTrueCandidate(base, chunk, first, prefix);
    if (found == std::string_view::npos) found = FirstTrueCandidate(base, chunk + 64, second, prefix);
    if (found != std::string_view::npos) return found;
  }
  for (; chunk + 64 + kAfter <= end; chunk += 64) {
    const std::size_t found = FirstTrueCandidate(base, chunk, Candidates512(base + chunk, q), prefix);
    if (found != std::string_view::npos) return found;
  }
  // Every line start before `chunk` failed: go on from the last of them.
  for (std::size_t i = chunk; i > s; --i) {
    if (base[i - 1] == '\r') return i + static_cast<std::size_t>(base[i] == '\n');
  }
  return s;
}


int BestScanLevel() {
  __builtin_cpu_init();  // this runs while static objects are made
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return 3;
  if (avx2) return 2;
  return 1;
}
#else
int BestScanLevel() { return 0; }
#endif

const int kBestScanLevel = BestScanLevel();
int scan_level = kBestScanLevel;

}  // namespace

int LimitScanLevel(int level) {
  scan_level = level < 0 ? 0 : level < kBestScanLevel ? level : kBestScanLevel;
  return scan_level;
}

std::size_t LineReader::Skip(const KeyPrefix& prefix, std::size_t s) const noexcept {
  switch (scan_level) {
#ifdef OXU_SCAN_X86
    case 3: return SkipAvx512(buffer_.get(), end_, prefix, s);
    case 2: return SkipAvx2(buffer_.get(), end_, prefix, s);
    case 1: return SkipSse2(buffer_.get(), end_, prefix, s);
#endif
    default: return s;  // Next() reads every line
  }
}

LineReader::LineReader(platform::File* file, std::size_t block)
    : file_(file), buffer_(new char[block]), capacity_(block) {}

// Lines are short next to a block: finding each line end with its own
// memchr costs more in calls than in bytes. The reader instead marks every
// CR of a 64-byte chunk at once and then takes the line ends from the mask.
std::size_t LineReader::FindCr(std::size_t from) {
#ifdef OXU_SCAN_X86
  const char* base = buffer_.get();
  for (;;) {
    const std::size_t chunk = from & ~static_cast<std::size_t>(63);
    if (chunk + 64 > end_) break;
    if (chunk != mask_chunk_) {
      mask_ = CrMaskSse2(base + chunk);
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

bool LineReader::NextMaybe(const KeyPrefix& prefix, std::string_view* line) {
  for (;;) {
    if (!skip_lf_ && begin_ + 8 <= end_) {
      const char* base = buffer_.get();
      std::size_t s = begin_;
      if (!prefix.MayMatch(Load8(base + s))) s = begin_ = Skip(prefix, s);
      // A line that passes, with its line end and the byte after that in
      // the buffer, is taken at once: in a family, line after line passes.
      if (s + 8 <= end_ && prefix.MayMatch(Load8(base + s))) {
        const std::size_t at = FindCr(s);
        if (at + 1 < end_) {
          *line = std::string_view(base + s, at - s);
          line_start_ = buffer_offset_ + s;
          line_ended_ = true;
          begin_ = at + 1 + static_cast<std::size_t>(base[at + 1] == '\n');
          return true;
        }
      }
    }
    if (!Next(line)) return false;
    if (prefix.MayMatch(*line)) return true;
  }
}

void LineReader::ForEachMaybe(const KeyPrefix& prefix, RunVisitor visit, void* context) {
  for (;;) {
    // Lines that pass come in runs (a family's members) or alone among many
    // others: runs are walked line by line; between them, where the
    // processor has it, the skip by chunks of Query's scan goes faster.
    while (!skip_lf_ && begin_ < end_) {
      const std::size_t before = begin_;
      switch (scan_level) {
#ifdef OXU_SCAN_X86
        case 3:
          begin_ = Skip(prefix, begin_);
          begin_ = VisitAvx2(buffer_.get(), end_, buffer_offset_, prefix, begin_, visit, context, true);
          break;
        case 2: begin_ = VisitAvx2(buffer_.get(), end_, buffer_offset_, prefix, begin_, visit, context, false); break;
        case 1: begin_ = VisitSse2(buffer_.get(), end_, buffer_offset_, prefix, begin_, visit, context); break;
#endif
        default: break;
      }
      if (begin_ == before) break;  // the rest of the buffer is for Next()
    }
    std::string_view line;
    if (!Next(&line)) return;
    if (prefix.MayMatch(line)) {
      const std::size_t start = 0, end = line.size();
      visit(context, LineRun{line.data(), line_start_, &start, &end, 1});
    }
  }
}

}  // namespace databank::detail
