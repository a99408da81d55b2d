// Pieces the engine's operations share; not part of the engine's interface.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "databank/databank.h"
#include "platform/platform.h"

namespace databank::detail {

// ---------------------------------------------------------------------------
// Texts. Blanks are space characters only; a tab is text.

std::string_view TrimView(std::string_view text) noexcept;
inline std::string Trim(std::string_view text) { return std::string(TrimView(text)); }
inline bool IsBlank(std::string_view text) noexcept { return TrimView(text).empty(); }

// Upper case of one character of the single-byte code page (Windows-1252).
char UpperChar(char c) noexcept;
std::string Upper(std::string_view text);
// Both sides trimmed and upper-cased, then compared exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) noexcept;
// Whether `haystack` contains `needle`, without regard to case.
bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) noexcept;

// Finds the lines whose key equals `key` without regard to case (both
// trimmed), the way Query and Set look a key up. Built once per scan; a
// line costs a compare of its first characters, without a search for "=".
class KeyMatcher {
 public:
  explicit KeyMatcher(std::string_view key);
  // The offset of the line's first "=" when its key matches; npos otherwise.
  std::size_t Match(std::string_view line) const noexcept;

 private:
  std::string upper_;
  bool never_ = false;  // a key holding "=" is no key of any line
};

// ---------------------------------------------------------------------------
// Channels 1 to 255: the lowest free number is taken when a file is opened.

constexpr int kMaxChannel = 255;

// The lowest free channel number; throws when all 255 are open.
int FreeChannel();

// A file open on a channel; closes it (and frees the number) on destruction.
class Channel {
 public:
  Channel() = default;
  ~Channel() { Close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Opens `path` on the lowest free channel (or on `number` when given).
  int Open(const std::string& path, platform::OpenMode mode, int number = 0);
  void Close() noexcept;
  bool is_open() const noexcept { return number_ != 0; }
  int number() const noexcept { return number_; }
  platform::File* file() const noexcept { return file_; }

 private:
  int number_ = 0;
  platform::File* file_ = nullptr;
};

void CloseAllChannels() noexcept;

// ---------------------------------------------------------------------------
// Files

// One look at a databank's path: whether the directory lookup finds it, and
// its attributes. Operations take one probe where several of their steps
// ask about the same path in a row.
struct Probe {
  bool found = false;  // an ordinary, non-hidden file (the directory lookup)
  platform::FileInfo info;
};
Probe ProbePath(const std::string& path);

// The stamp text of attributes already looked up.
std::string StampOf(const platform::FileInfo& info);
// FileStamp of a probed path; throws (like FileStamp) when nothing is there.
std::string StampOf(const Probe& probe, const std::string& path);

// A quick look at the first bytes of a line for scans after one key: a line
// that fails it cannot be the key's line for KeyMatcher; one that passes
// still goes through KeyMatcher::Match. Compares up to 8 bytes of the key,
// case aside; a line beginning with a blank always passes.
class KeyPrefix {
 public:
  explicit KeyPrefix(std::string_view key);
  // `first8`: the line's first 8 bytes, little-endian; bytes after the line
  // may be anything.
  bool MayMatch(std::uint64_t first8) const noexcept {
    return (((first8 | fold_) & care_) == want_) | ((first8 & 0xFF) == ' ');
  }
  bool MayMatch(std::string_view line) const noexcept;
  // Whether a line that passes and does not begin with a blank is sure to
  // begin with the key's first n bytes (case aside).
  bool Covers(std::size_t n) const noexcept;

  // Byte i (below 8) of the comparison: the line's byte, OR-ed with fold(i)
  // and masked with care(i), must equal want(i).
  std::size_t length() const noexcept { return length_; }
  unsigned char fold(std::size_t i) const noexcept { return static_cast<unsigned char>(fold_ >> (8 * i)); }
  unsigned char care(std::size_t i) const noexcept { return static_cast<unsigned char>(care_ >> (8 * i)); }
  unsigned char want(std::size_t i) const noexcept { return static_cast<unsigned char>(want_ >> (8 * i)); }

 private:
  std::uint64_t fold_ = 0, care_ = 0, want_ = 0;
  std::size_t length_ = 0;  // key bytes compared
};

// The instruction set of the line scan: 1 SSE2, 2 AVX2, 3 AVX-512 (x86),
// 0 none (every line read through Next). The best one the processor has is
// taken; tests lower it to try the others. Returns the level now in force.
int LimitScanLevel(int level);

// Query's pieces, for NextSerial's counting.
// The FileStamp of a probed file (throws like FileStamp when it is gone).
std::string StampOfProbe(const Probe& probe, const std::string& path);
// Query's test of one ReadCache or WriteCache slot: whether it answers a
// Query of `key` in the databank at the resolved `path` whose FileStamp is
// `stamp`.
bool CacheSlotAnswers(const ValueSlot& slot, const std::string& path, const std::string& key,
                      const std::string& stamp);
// NextSerial counting member by member, a Query each, as it does while the
// I/O log is on; its counting from one read must leave the same answer,
// file and caches.
std::int32_t NextSerialByQueries(const std::string& name, const std::string& key);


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

// The 8 bytes at p as a little-endian number: byte 0 lowest.
inline std::uint64_t Load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Bit i set where p[i] is a CR, for the 64 bytes at p (16 at a time with
// SSE2).
inline std::uint64_t CrMask64(const char* p) noexcept {
#if defined(__SSE2__)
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
// a CR may be read. The scans walk their lines with it.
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
  // CR positions of one 64-byte chunk of the buffer, found 16 bytes at a time.
  std::size_t mask_chunk_ = static_cast<std::size_t>(-1);
  std::uint64_t mask_ = 0;
  struct ReadAhead;
  std::unique_ptr<ReadAhead> ahead_;
};

// NextSerial's count reads ahead in a second thread from this file size
// on; the default is 4 MiB. Tests lower it; returns the one it replaces.
std::uint64_t SetReadAheadFrom(std::uint64_t bytes);
std::uint64_t ReadAheadFrom();

// A failure in another thread, thrown again in the thread that waits for
// it: a platform::Error as the same error naming the waiting thread's
// operations (as a failure of its own would), anything else as it was.
class ThreadFailure {
 public:
  // In a catch block of the other thread.
  void Catch() noexcept;
  explicit operator bool() const noexcept { return error_.has_value() || other_ != nullptr; }
  // Throws it, if any, and forgets it.
  void Rethrow();

 private:
  struct Fields {
    platform::ErrorKind kind;
    std::string step, path, reason;
  };
  std::optional<Fields> error_;
  std::exception_ptr other_;
};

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
// to the end of the file. One part below SplitScan's size.
std::vector<std::uint64_t> PartStarts(platform::File* file, std::uint64_t size);

// From `bytes` on, files are cut into `parts` parts (0: one per processor,
// at most 4); tests change them. Returns the setting it replaces.
struct SplitScan {
  std::uint64_t from = std::uint64_t{4} << 20;
  unsigned parts = 0;
  bool threads_fail = false;  // tests: the system refuses every new thread
};
SplitScan SetSplitScan(SplitScan split);

// Starts `work` in a new thread; false, with nothing started, when the
// system refuses one: the caller then does the work itself.
bool StartThread(std::jthread* thread, std::function<void()> work);

// The start of the line after the first line end at or after `offset`; the
// end of the file when that line end is the file's last bytes, and nullopt
// when no line ends at or after `offset` (looking no further than about
// `within` bytes, in blocks of 4 KiB).
std::optional<std::uint64_t> LineStartAfter(platform::File* file, std::uint64_t offset,
                                            std::uint64_t within = UINT64_MAX);

// ---------------------------------------------------------------------------
// Swap files and the safe rewrite

// AllocateSwap's wait; with `reserve`, the free swap path is taken by an
// exclusive create inside the wait, so two rewrites never both go on.
std::string WaitForSwap(const std::string& name, bool reserve);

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

// The swap file of a rewrite in progress: taken by WaitForSwap(name, true),
// deleted by Release() when the rewrite is done, or on the way out of a
// failed rewrite, since the databank itself is complete at every moment.
// A swap file that another program has moved aside meanwhile (its wait ran
// out) is no longer this rewrite's: it is neither deleted nor a failure.
class SwapReservation {
 public:
  explicit SwapReservation(std::string path);
  ~SwapReservation();
  SwapReservation(const SwapReservation&) = delete;
  SwapReservation& operator=(const SwapReservation&) = delete;
  void Release();

 private:
  bool StillOurs() const { return StillOurs(path_); }
  bool StillOurs(const std::string& path) const;
  std::string path_;
  platform::FileId identity_;  // of the file this reservation created
};

// The write lock of the databank at a resolved path (see DatabankLock).
// AcquireLock returns the key that ReleaseLock takes ("" for no lock).
// The lock is a byte of the hidden lock file kFolderLockFile in the folder
// where the databank really lies (links followed), chosen by its file name
// in upper case; where that file cannot be opened for writing, a byte of
// kLocalLockFile in the temporary folder, chosen by the real path.
inline constexpr char kFolderLockFile[] = ".oxu.lock";
inline constexpr char kLocalLockFile[] = "oxu-local.lock";
// The path of the file a resolved path reaches (platform::RealPath);
// nullopt when its folder does not exist.
std::optional<std::string> RealDatabankPath(const std::string& path);
std::string AcquireLock(const std::string& path);
void ReleaseLock(const std::string& key) noexcept;
class WriteLock {
 public:
  explicit WriteLock(const std::string& path);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  std::string key_;
};

// The most that an append or an inscription writes in place. Such a write
// is one system call: a failure of it is undone (an append is cut back), and
// a writer killed during it tears it only in the short time the call copies
// a few pages. A larger write goes through a rewrite, which is whole or
// absent at any size and whatever becomes of the writer.
constexpr std::size_t kMaxInPlaceWrite = 64 * 1024;

// Refuse (throw Error) a write to `path` where something stands that is no
// databank: not a regular file ("not a regular file": a folder, a FIFO), or
// a hidden one, which reads never see. Nothing there passes.
void CheckWriteTarget(const std::string& path, const platform::FileInfo& info);
void CheckWriteTarget(const std::string& path);
// CheckWriteTarget, and for an existing file whether this process may write
// it, failing as an inscription would: a rewrite replaces the file through
// its folder, which would otherwise pass over a read-only file.
void CheckMayRewrite(const std::string& path);

// Appends `line` (without line end) to the databank at `path`, first ending
// a last line that has no line end. Creates the file when it is missing. A
// failed write is cut back; a line longer than kMaxInPlaceWrite goes in
// through a rewrite instead.
// Uses `channel` when given. Returns the channel number used.
int AppendLine(const std::string& path, std::string_view line, int channel = 0);

// Refuses texts that would break the line format of a databank.
void CheckKey(const std::string& key, const std::string& path);
void CheckValue(const std::string& value, const std::string& path);

// Decimal text of a number.
std::string Decimal(long long n);

}  // namespace databank::detail
