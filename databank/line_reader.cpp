#include "databank/line_reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#define OXU_SCAN_X86 1  // SSE2 always; AVX2 and AVX-512 when the processor has them
#endif

#include "databank/databank.h"
#include "databank/key_match.h"
#include "databank/scan.h"
#include "databank/text.h"
#include "databank/threads.h"
#include "databank/tuning.h"

namespace databank::detail {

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
  CrWalk<Mask> walk(base, end, s, kAfter);
  if (!walk.fits()) return s;
  for (std::size_t cr;;) {
    if (prefix.MayMatch(Load8(base + s))) return s;
    if (!walk.Next(&cr)) return s;
    s = cr + 1 + static_cast<std::size_t>(base[cr + 1] == '\n');
  }
}

// The same walk over the lines, for scans after many lines (a family's):
// the lines that pass the prefix are collected, with their ends taken from
// the same CR mask, and handed to `visit` a run at a time. Returns the
// start of the first line not yet looked at.
constexpr std::size_t kRun = 256;

// With `sparse`, it also returns after kSparse lines in a row that fail,
// for the caller to skip faster to the next line that passes; with
// `one_run`, after the first run.
constexpr int kSparse = 16;

template <std::uint64_t (*Mask)(const char*)>
inline std::size_t VisitByLines(const char* base, std::size_t end, std::uint64_t offset, const KeyPrefix& given,
                                std::size_t s, RunVisitor visit, void* context, bool sparse, bool one_run) {
  const KeyPrefix prefix = given;  // a copy: the stores into starts and ends could alias it
  CrWalk<Mask> walk(base, end, s, kAfter);
  if (!walk.fits()) return s;
  std::size_t starts[kRun], ends[kRun];
  std::size_t count = 0;
  int failed = 0;
  for (std::size_t cr;;) {
    const bool passes = prefix.MayMatch(Load8(base + s));
    failed = passes ? 0 : failed + 1;
    if ((sparse && failed > kSparse) || !walk.Next(&cr)) {
      if (count) visit(context, LineRun{base, offset, starts, ends, count});
      return s;
    }
    starts[count] = s;
    ends[count] = cr;
    count += passes;
    s = cr + 1 + static_cast<std::size_t>(base[cr + 1] == '\n');
    if (count == kRun) {
      visit(context, LineRun{base, offset, starts, ends, count});
      count = 0;
      if (one_run) return s;
    }
  }
}

#ifdef OXU_SCAN_X86
__attribute__((flatten)) std::size_t SkipSse2(const char* base, std::size_t end, const KeyPrefix& prefix,
                                              std::size_t s) noexcept {
  return SkipByLines<CrMask64>(base, end, prefix, s);
}

__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten)) std::size_t SkipAvx2(const char* base, std::size_t end,
                                                             const KeyPrefix& prefix, std::size_t s) noexcept {
  return SkipByLines<CrMaskAvx2>(base, end, prefix, s);
}

__attribute__((flatten)) std::size_t VisitSse2(const char* base, std::size_t end, std::uint64_t offset,
                                               const KeyPrefix& prefix, std::size_t s, RunVisitor visit, void* context,
                                               bool one_run) {
  return VisitByLines<CrMask64>(base, end, offset, prefix, s, visit, context, false, one_run);
}

__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten)) std::size_t VisitAvx2(
    const char* base, std::size_t end, std::uint64_t offset, const KeyPrefix& prefix, std::size_t s, RunVisitor visit,
    void* context, bool sparse, bool one_run) {
  return VisitByLines<CrMaskAvx2>(base, end, offset, prefix, s, visit, context, sparse, one_run);
}

// With AVX-512 the lines are not visited one by one: for each 64-byte
// chunk, the bytes that may begin a line that passes are found with two
// loads, and only the rare ones are looked at more closely. A byte passes
// when it follows a CR or an LF, and it, and the second-last and last bytes
// of the key's prefix at their places after it, match (or it is a blank).
//
// The scan is bound by loads next to the cost of the read that fills the
// buffer: the chunk itself is loaded at its (aligned) place, and one
// unaligned load at the second-last prefix byte gives that byte and,
// shifted by one within each 8-byte lane, the last. The byte before each
// byte comes from the chunk shifted the other way. At lane edges a shift
// brings in zero, which reads as "matches": those places pass more often,
// never less, and FirstTrueCandidate decides.
//
// Comparisons into masks all go to one execution port; the bytes are
// instead combined as vectors, where a zero byte means "matches": for each
// probe (byte | fold) ^ want, OR-ed together; a blank is a match too (the
// minimum of the two is zero when either is).
struct Probes512 {
  __m512i fold_first, want_first, fold_before, want_before, fold_last, want_last, blank, line_end, line_end_care;
  std::size_t before_last;
};

__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i Misses512(const char* p,
                                                                                   const Probes512& q) noexcept {
  constexpr int kOrXor = 0x56;   // (a | b) ^ c
  constexpr int kXorAnd = 0x28;  // (a ^ b) & c
  constexpr int kOr3 = 0xFE;     // a | b | c
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i u = _mm512_loadu_si512(p + q.before_last);
  const __m512i first = _mm512_ternarylogic_epi32(v, q.fold_first, q.want_first, kOrXor);
  const __m512i before = _mm512_ternarylogic_epi32(u, q.fold_before, q.want_before, kOrXor);
  const __m512i last =
      _mm512_maskz_srli_epi64(0xFF, _mm512_ternarylogic_epi32(u, q.fold_last, q.want_last, kOrXor), 8);
  const __m512i prefix =
      _mm512_min_epu8(_mm512_ternarylogic_epi32(first, before, last, kOr3), _mm512_xor_si512(v, q.blank));
  // Zero for 0x08 to 0x0F, which holds CR and LF; the others are rare and
  // FirstTrueCandidate rejects them.
  const __m512i after_end =
      _mm512_maskz_slli_epi64(0xFF, _mm512_ternarylogic_epi32(v, q.line_end, q.line_end_care, kXorAnd), 8);
  return _mm512_or_si512(prefix, after_end);
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline std::uint64_t Zeros512(__m512i x) noexcept {
  return _cvtmask64_u64(_mm512_testn_epi8_mask(x, x));
}

// The first candidate of `candidates` (bits of the chunk at `chunk`) that
// is a true line start and passes the prefix; npos when none is.
inline std::size_t FirstTrueCandidate(const char* base, std::size_t chunk, std::uint64_t candidates,
                                      const KeyPrefix& prefix) noexcept {
  while (candidates) {
    const std::size_t q = chunk + static_cast<unsigned>(std::countr_zero(candidates));
    candidates &= candidates - 1;
    if (q < 1) continue;
    // A true line start: after a CR and not the LF of its line end, or
    // after a CR LF.
    const bool starts =
        base[q - 1] == '\r' ? base[q] != '\n' : (q >= 2 && base[q - 1] == '\n' && base[q - 2] == '\r');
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
  q.before_last = length >= 2 ? length - 2 : 0;
  const auto fold = [&](std::size_t i) {
    return static_cast<char>(i < length && prefix.care(i) == 0xFF ? prefix.fold(i) : 0xFF);
  };
  const auto want = [&](std::size_t i) {
    return static_cast<char>(i < length && prefix.care(i) == 0xFF ? prefix.want(i) : 0xFF);
  };
  const std::size_t last = length >= 2 ? length - 1 : 8;  // 8: compared with nothing
  q.fold_first = _mm512_set1_epi8(fold(0));
  q.want_first = _mm512_set1_epi8(want(0));
  q.fold_before = _mm512_set1_epi8(fold(q.before_last));
  q.want_before = _mm512_set1_epi8(want(q.before_last));
  q.fold_last = _mm512_set1_epi8(fold(last));
  q.want_last = _mm512_set1_epi8(want(last));
  q.blank = _mm512_set1_epi8(' ');
  q.line_end = _mm512_set1_epi8(0x08);
  q.line_end_care = _mm512_set1_epi8(static_cast<char>(0xF8));

  // The first chunk: only bytes after s.
  {
    const std::uint64_t after = ~std::uint64_t{0} << (s - chunk) << 1;
    const std::size_t found =
        FirstTrueCandidate(base, chunk, Zeros512(Misses512(base + chunk, q)) & after, prefix);
    if (found != std::string_view::npos) return found;
    chunk += 64;
  }
  // Two chunks a turn, one test for both.
  for (; chunk + 128 + kAfter <= end; chunk += 128) {
    const __m512i first = Misses512(base + chunk, q);
    const __m512i second = Misses512(base + chunk + 64, q);
    if (Zeros512(_mm512_min_epu8(first, second)) == 0) continue;
    std::size_t found = FirstTrueCandidate(base, chunk, Zeros512(first), prefix);
    if (found == std::string_view::npos) found = FirstTrueCandidate(base, chunk + 64, Zeros512(second), prefix);
    if (found != std::string_view::npos) return found;
  }
  for (; chunk + 64 + kAfter <= end; chunk += 64) {
    const std::size_t found = FirstTrueCandidate(base, chunk, Zeros512(Misses512(base + chunk, q)), prefix);
    if (found != std::string_view::npos) return found;
  }
  // Every line start before `chunk` failed: go on from the last of them.
  for (std::size_t i = chunk; i > s; --i) {
    if (base[i - 1] == '\r') return i + static_cast<std::size_t>(base[i] == '\n');
  }
  return s;
}


int DetectScanLevel() {
  __builtin_cpu_init();  // this runs while static objects are made
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return 3;
  if (avx2) return 2;
  return 1;
}
#else
int DetectScanLevel() { return 0; }
#endif

const int kBestScanLevel = DetectScanLevel();

}  // namespace

int BestScanLevel() noexcept { return kBestScanLevel; }

std::size_t LineReader::Skip(const KeyPrefix& prefix, std::size_t s) const noexcept {
  switch (ScanLevel()) {
#ifdef OXU_SCAN_X86
    case 3: return SkipAvx512(buffer_.get(), end_, prefix, s);
    case 2: return SkipAvx2(buffer_.get(), end_, prefix, s);
    case 1: return SkipSse2(buffer_.get(), end_, prefix, s);
#endif
    default: return s;  // Next() reads every line
  }
}

// Reading ahead. Copying a block out of the system's file cache takes about
// three times as long as scanning it, and both are bound by one core: with
// the next blocks read in a second thread during the scan of the current
// one, a scan of a large file costs little more than reading it.
//
// A ring of kSlots buffers of `head` + `block` bytes: the thread reads
// block after block into the free ones at `head`, as long as one is free.
// The reader takes them in turn: it copies the unfinished line of its
// current buffer into the head room just before the new block, swaps the
// buffers and frees the slot, which now holds its old buffer. A line longer
// than the head room is instead kept in the current buffer, which grows,
// and the block is copied after it.
//
// A read of a block takes some tens of microseconds; waking a sleeping
// thread takes as long on a loaded or virtual machine. The reader, which
// mostly waits for the thread, spins for a while before it sleeps.
struct LineReader::ReadAhead {
  static constexpr int kSlots = 4;
  enum : int { kFree, kFilled };

  struct Slot {
    Buffer buffer;
    std::atomic<int> state{kFree};
    // Set by the thread before state becomes kFilled.
    std::size_t got = 0;
    ThreadFailure failure;
  };

  ReadAhead(platform::File* file, std::size_t head, std::size_t block) : file(file), head(head), block(block) {
    for (Slot& slot : slots) slot.buffer = NewBuffer(head + block);
    thread = std::thread([this] { Run(); });
  }
  ~ReadAhead() {
    stop.store(true, std::memory_order_release);
    Wake();
    thread.join();  // after the read in progress, if any
  }

  void Wake() {
    { std::lock_guard<std::mutex> lock(mutex); }
    wake.notify_all();
  }

  void Run() {
    for (int i = 0;; i = (i + 1) % kSlots) {
      Slot& slot = slots[i];
      if (slot.state.load(std::memory_order_acquire) != kFree) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] {
          return slot.state.load(std::memory_order_acquire) == kFree || stop.load(std::memory_order_acquire);
        });
      }
      if (stop.load(std::memory_order_acquire)) return;
      try {
        slot.got = platform::Read(file, slot.buffer.get() + head, block);
      } catch (...) {
        slot.failure.Catch();
      }
      const bool last = slot.got == 0 || slot.failure;
      slot.state.store(kFilled, std::memory_order_release);
      Wake();
      if (last) return;
    }
  }

  // Waits for the next block: its slot, whose `got` is 0 at the end of the
  // file. A failure is thrown again in this thread, so that it names this
  // thread's operations as a failure of the reader's own read would.
  Slot& Take() {
    Slot& slot = slots[next];
    if (!Filled(slot)) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      for (int spin = 1; !Filled(slot); ++spin) {
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&] { return Filled(slot); });
          break;
        }
        Pause();
      }
    }
    slot.failure.Rethrow();
    return slot;
  }

  // Gives the slot taken last back to the thread.
  void Free() {
    Slot& slot = slots[next];
    next = (next + 1) % kSlots;
    slot.state.store(kFree, std::memory_order_release);
    Wake();
  }

  static bool Filled(const Slot& slot) { return slot.state.load(std::memory_order_acquire) == kFilled; }
  static void Pause() {
#ifdef OXU_SCAN_X86
    _mm_pause();
#else
    std::this_thread::yield();
#endif
  }

  platform::File* const file;
  const std::size_t head, block;
  Slot slots[kSlots];
  int next = 0;  // the reader's next slot
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;  // last: started once the rest is made
};

LineReader::LineReader(platform::File* file, std::size_t block, bool read_ahead)
    : file_(file), buffer_(NewBuffer(read_ahead ? 2 * block : block)), capacity_(read_ahead ? 2 * block : block) {
  if (read_ahead) ahead_ = std::make_unique<ReadAhead>(file, block, block);
}

LineReader::LineReader(platform::File* file, std::size_t block, const Range& range)
    : file_(file), buffer_(NewBuffer(block)), capacity_(block), buffer_offset_(range.from), positional_(true),
      next_read_(range.from), until_(range.until), stop_(range.stop) {}

LineReader::~LineReader() = default;

bool LineReader::FillAhead() {
  ReadAhead& a = *ahead_;
  ReadAhead::Slot& slot = a.Take();
  const std::size_t n = slot.got, kept = end_ - begin_;
  if (n == 0) {
    eof_ = true;
    return false;
  }
  if (kept > a.head) {
    // A line longer than the head room: the block goes after it.
    std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
    buffer_offset_ += begin_;
    begin_ = 0;
    end_ = kept;
    if (end_ + n > capacity_) Grow(end_ + n);
    std::memcpy(buffer_.get() + end_, slot.buffer.get() + a.head, n);
    end_ += n;
    a.Free();
    return true;
  }
  char* next = slot.buffer.get();
  const std::size_t start = a.head - kept;
  std::memcpy(next + start, buffer_.get() + begin_, kept);
  // The byte before the kept line is not the file's. The scans do not look
  // before the line they start from, but a CR there would make an LF that
  // begins the line look like the end of a CR LF: it is set to an LF.
  if (start > 0) next[start - 1] = '\n';
  // The file offset of buffer_[0]; modulo 2^64 it may lie before the file.
  buffer_offset_ = buffer_offset_ + begin_ - start;
  std::swap(buffer_, slot.buffer);
  capacity_ = a.head + a.block;  // a grown buffer may be larger
  begin_ = start;
  end_ = a.head + n;
  a.Free();
  return true;
}

// Lines are short next to a block: finding each line end with its own
// memchr costs more in calls than in bytes. The line ends come from the CR
// masks of whole chunks (CrWalk), as the scans take them; the bytes after
// the last whole chunk go to memchr.
std::size_t LineReader::FindCr(std::size_t from) {
  const char* base = buffer_.get();
  CrWalk<> walk(base, end_, from, 0);
  std::size_t cr = end_;
  if (walk.Next(&cr)) return cr;
  from = std::max(from, walk.covered());
  if (from >= end_) return end_;
  const void* found = std::memchr(base + from, '\r', end_ - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : end_;
}

void LineReader::Grow(std::size_t at_least) {
  const std::size_t bigger = std::max(2 * capacity_, at_least);
  Buffer grown = NewBuffer(bigger);
  std::memcpy(grown.get(), buffer_.get(), end_);
  buffer_ = std::move(grown);
  capacity_ = bigger;
}

bool LineReader::Fill() {
  if (eof_) return false;
  if (ahead_) return FillAhead();
  if (begin_ > 0) {
    // Keep the unfinished line at the front of the buffer.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    buffer_offset_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) Grow(capacity_ + 1);  // a line longer than the buffer
  std::size_t n = 0;
  if (!positional_) {
    n = platform::Read(file_, buffer_.get() + end_, capacity_ - end_);
  } else if (stop_ && stop_->load(std::memory_order_relaxed)) {
    begin_ = end_;  // no line cut short
  } else if (next_read_ < until_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - end_, until_ - next_read_));
    n = platform::ReadAt(file_, next_read_, buffer_.get() + end_, want);
    next_read_ += n;
  }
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

// Line by line from the bits of CR masks, as the scans walk; the last
// bytes of the buffer are left to Next().
std::string_view LineReader::TakePlain(const KeyPrefix& prefix) {
  if (skip_lf_) return {};
  const char* base = buffer_.get();
  const std::size_t from = begin_;
  std::size_t s = begin_;
  CrWalk<> walk(base, end_, s, kAfter);
  for (std::size_t cr; walk.Next(&cr);) {
    if (cr == s || base[cr + 1] != '\n') break;
    const char last = base[cr - 1];
    // A blank first byte passes the prefix.
    if (base[s] == '=' || last == ' ' || last == '=' || prefix.MayMatch(Load8(base + s))) break;
    s = cr + 2;
  }
  begin_ = s;
  return std::string_view(base + from, s - from);
}

void LineReader::ForEachMaybe(const KeyPrefix& prefix, RunVisitor visit, void* context, SpanTaker take) {
  // With a taker, the walk goes back to it after each run.
  const bool one_run = take != nullptr;
  for (;;) {
    // Lines that pass come in runs (a family's members) or alone among many
    // others: runs are walked line by line; between them, where the
    // processor has it, the skip by chunks of Query's scan goes faster.
    while (!skip_lf_ && begin_ < end_) {
      const std::size_t before = begin_;
      if (take) {
        begin_ = take(context, buffer_.get(), buffer_offset_, begin_, end_);
        if (begin_ != before) continue;
      }
      // Only AVX-512 skips by chunks (SkipAvx512) and not line by line: there
      // the walk hands back to that skip after kSparse failing lines in a
      // row (`sparse`). The other levels skip line by line themselves, the
      // way VisitByLines walks, so going back to their skip would only add
      // calls.
      switch (ScanLevel()) {
#ifdef OXU_SCAN_X86
        case 3:
          begin_ = Skip(prefix, begin_);
          begin_ = VisitAvx2(buffer_.get(), end_, buffer_offset_, prefix, begin_, visit, context, true, one_run);
          break;
        case 2:
          begin_ = VisitAvx2(buffer_.get(), end_, buffer_offset_, prefix, begin_, visit, context, false, one_run);
          break;
        case 1: begin_ = VisitSse2(buffer_.get(), end_, buffer_offset_, prefix, begin_, visit, context, one_run); break;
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
