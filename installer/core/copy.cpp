#include "installer/core/copy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>

#include "installer/core/problems.h"
#include "platform/platform.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <nmmintrin.h>
#define OXU_CRC32C_SSE42 1
#endif

namespace installer {
namespace {

#ifdef OXU_CRC32C_SSE42
// The processor's own CRC-32C instruction (SSE 4.2, every x86-64 processor
// since 2008), some ten times the tables' speed: a large file's checksum
// then costs next to nothing beside reading it. Same polynomial, same bits.
__attribute__((target("sse4.2"))) std::uint32_t Crc32cSse42(std::uint32_t crc, const unsigned char* p,
                                                            std::size_t size) {
  std::uint64_t c = crc;
  for (; size >= 8; p += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  auto c32 = static_cast<std::uint32_t>(c);
  while (size--) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}

bool HasSse42() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

// Eight tables, so that the loop takes eight bytes at a time: the checksum
// then costs little beside the copy itself.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

CrcTables MakeTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

const CrcTables& Tables() {
  static const CrcTables tables = MakeTables();
  return tables;
}

constexpr std::size_t kChunk = 1 << 20;  // bytes read between two calls of BetweenChunks
constexpr std::size_t kBlock = 4096;     // a run of zeros this long is left as a hole

bool AllZero(const char* data, std::size_t size) {
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

// The temporary file of a copy: removed unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& target, const std::string& mark) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = platform::SplitLast(target).first;
    const std::string prefix = (folder.empty() ? std::string() : folder + "\\") + ".oxu-copy-" +
                               (mark.empty() ? std::to_string(platform::ProcessId()) : mark) + "-";
    for (;;) {
      path_ = prefix + std::to_string(counter++) + ".tmp";
      try {
        file_.reset(platform::Open(path_, platform::OpenMode::CreateNew));
        return;
      } catch (const platform::Error& e) {
        if (e.kind() != platform::ErrorKind::AlreadyExists) throw;
      }
    }
  }
  ~TemporaryFile() {
    file_.reset();
    if (!kept_) try {
        platform::Remove(path_);
      } catch (...) {
        // Nothing more can be done; the name is a temporary one.
      }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  platform::File* get() const { return file_.get(); }
  // Closes the file and hands its name on: it is no longer removed here.
  std::string Take() {
    file_.reset();
    kept_ = true;
    return path_;
  }

 private:
  std::string path_;
  platform::FileGuard file_;
  bool kept_ = false;
};

// Errors on the temporary file are the target's: its name is an inner detail.
[[noreturn]] void FailOnTarget(const platform::Error& e, const std::string& target) {
  throw platform::Error(e.kind(), e.step() == "create" ? "create copy" : e.step() + " copy", target, e.reason());
}

// Reads the whole file from offset 0 in chunks; `use` gets each chunk.
template <typename Use>
bool ReadChunks(platform::File* file, char* buffer, const BetweenChunks& between_chunks, Use use) {
  std::uint64_t offset = 0;
  for (;;) {
    const std::size_t got = platform::ReadAt(file, offset, buffer, kChunk);
    if (got == 0) return true;
    use(offset, buffer, got);
    offset += got;
    if (got < kChunk) return true;  // a short read is the end: no more waiting for events
    if (between_chunks && !between_chunks()) return false;
  }
}

}  // namespace

std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size) {
  const CrcTables& t = Tables();
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
#ifdef OXU_CRC32C_SSE42
  if (HasSse42()) return ~Crc32cSse42(crc, p, size);
#endif
  while (size >= 8) {
    const std::uint32_t low = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                     std::uint32_t(p[3]) << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    size -= 8;
  }
  while (size--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}

std::string CrcText(std::uint32_t crc) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) text[static_cast<std::size_t>(i)] = digits[crc & 0xF];
  return text;
}

std::optional<std::uint32_t> ParseCrc(const std::string& text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t crc = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    crc = crc << 4 | static_cast<std::uint32_t>(digit);
  }
  return crc;
}

namespace {

FileStamp StampOf(const platform::FileInfo& info) { return {info.size, info.mtime, info.mtime_nsec}; }

// What one call copies inside the system: small calls cost the kernel's
// splice set-up each time (1 GiB in calls of 1 MiB took ten times as long as
// in calls of 8 MiB on ext4; larger calls gained nothing more), and the
// front end's events wait for at most one call.
constexpr std::uint64_t kSystemChunk = std::uint64_t{8} << 20;

// Files at least this long are copied inside the system where it can.
constexpr std::uint64_t kKernelCopy = 1 << 20;

const char kZeros[kBlock] = {};

// The checksum of `size` zero bytes after `crc` (a hole reads as zeros).
std::uint32_t CrcOfZeros(std::uint32_t crc, std::uint64_t size) {
  for (; size >= kBlock; size -= kBlock) crc = Crc32c(crc, kZeros, kBlock);
  return Crc32c(crc, kZeros, static_cast<std::size_t>(size));
}

// Copies the bytes [from, to) of `in` into `out` inside the system, taking
// the checksum of what landed in the copy (read back, from the cache). False
// when the system cannot copy these files: the caller goes on by reading
// and writing from `*done`.
bool CopyInSystem(platform::File* in, platform::File* out, std::uint64_t from, std::uint64_t to, char* buffer,
                  CopiedFile& copied, std::uint64_t* done, const BetweenChunks& between_chunks, bool* abandoned,
                  const std::string& target) {
  while (*done < to) {
    const std::uint64_t want = std::min<std::uint64_t>(kSystemChunk, to - *done);
    const std::uint64_t moved = platform::CopyRange(in, out, *done, want);
    if (moved == 0) {
      if (*done == from) return false;  // not for these files
      throw platform::Error(platform::ErrorKind::Other, "copy", "", "the file changed while it was copied");
    }
    for (std::uint64_t at = 0; at < moved;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, moved - at));
      const std::size_t got = platform::ReadAt(out, *done + at, buffer, piece);
      if (got != piece)
        throw platform::Error(platform::ErrorKind::Other, "verify", target,
                              "the copy does not hold what was copied into it");
      copied.crc = Crc32c(copied.crc, buffer, got);
      at += got;
      // The front end's events between the pieces, as for a copy by reading and writing.
      if (*done + at < to && between_chunks && !between_chunks()) {
        *abandoned = true;
        *done += at;
        return true;
      }
    }
    *done += moved;
  }
  return true;
}

// Copies the bytes [from, to) of `in` into `out` by reading and writing;
// runs of zero blocks are not written, so that they stay holes.
void CopyThroughHere(platform::File* in, platform::File* out, std::uint64_t from, std::uint64_t to, char* buffer,
                     CopiedFile& copied, const BetweenChunks& between_chunks, bool* abandoned,
                     std::uint64_t* written_end) {
  for (std::uint64_t offset = from; offset < to;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - offset));
    const std::size_t size = platform::ReadAt(in, offset, buffer, want);
    if (size != want) throw platform::Error(platform::ErrorKind::Other, "copy", "", "the file changed while it was copied");
    copied.crc = Crc32c(copied.crc, buffer, size);
    for (std::size_t at = 0; at < size;) {
      std::size_t end = at;
      while (end < size && !AllZero(buffer + end, std::min(kBlock, size - end))) end = std::min(end + kBlock, size);
      if (end > at) {
        platform::WriteAt(out, offset + at, std::string_view(buffer + at, end - at));
        *written_end = offset + end;
      }
      while (end < size && AllZero(buffer + end, std::min(kBlock, size - end))) end = std::min(end + kBlock, size);
      at = end;
    }
    offset += size;
    if (offset < to && between_chunks && !between_chunks()) {
      *abandoned = true;
      return;
    }
  }
}

}  // namespace

PendingCopy::PendingCopy(PendingCopy&& other) noexcept
    : temporary_(std::move(other.temporary_)), target_(std::move(other.target_)), copied_(other.copied_) {
  other.temporary_.clear();
}

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept {
  if (this != &other) {
    this->~PendingCopy();
    temporary_ = std::move(other.temporary_);
    target_ = std::move(other.target_);
    copied_ = other.copied_;
    other.temporary_.clear();
  }
  return *this;
}

PendingCopy::~PendingCopy() {
  if (temporary_.empty()) return;
  try {
    platform::Remove(temporary_);
  } catch (...) {
    // Its name marks it as a temporary copy: the next run removes it.
  }
}

std::optional<PendingCopy> CopyToTemporary(const std::string& source, const std::string& target,
                                           const BetweenChunks& between_chunks, const std::string& mark,
                                           bool target_absent) {
  platform::FileGuard in(platform::Open(source, platform::OpenMode::ReadRegular));
  const platform::FileInfo from = platform::Info(in.get());
  const std::uint64_t size = from.size;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::optional<TemporaryFile> out;
  try {
    out.emplace(target, mark);
  } catch (const platform::Error& e) {
    FailOnTarget(e, target);
  }

  CopiedFile copied;
  copied.bytes = size;
  copied.source = StampOf(from);
  bool abandoned = false;
  std::uint64_t written_end = 0;  // just past the last byte the copy holds
  try {
    // Extent by extent: holes of the source are skipped (and checksummed as
    // the zeros they read as), data is copied inside the system where it can.
    bool in_system = size >= kKernelCopy;
    for (std::uint64_t offset = 0; offset < size && !abandoned;) {
      const auto [data, hole] = size >= kKernelCopy ? platform::DataExtent(in.get(), offset, size)
                                                    : std::pair<std::uint64_t, std::uint64_t>{offset, size};
      copied.crc = CrcOfZeros(copied.crc, std::min(data, size) - offset);
      const std::uint64_t end = std::min(std::max(hole, data), size);
      std::uint64_t done = data;
      if (in_system && !CopyInSystem(in.get(), out->get(), data, end, buffer.get(), copied, &done, between_chunks,
                                     &abandoned, target))
        in_system = false;
      if (done > data) written_end = done;
      if (!abandoned && done < end)
        CopyThroughHere(in.get(), out->get(), done, end, buffer.get(), copied, between_chunks, &abandoned,
                        &written_end);
      offset = std::max(end, data);
    }
    if (abandoned) return std::nullopt;
    // A source ending in a hole: the copy is given its length.
    if (written_end < size) platform::Truncate(out->get(), size);
  } catch (const platform::Error& e) {
    if (!e.path().empty() && e.path() != source) FailOnTarget(e, target);
    throw platform::Error(e.kind(), e.step(), source, e.reason());
  }
  if (StampOf(platform::Info(in.get())) != copied.source)
    throw platform::Error(platform::ErrorKind::Other, "copy", source, "the file changed while it was copied");
  try {
    // The checksum was taken of the bytes as they were copied; what the
    // system holds for the copy must have their length.
    const platform::FileInfo written = platform::Info(out->get());
    copied.copy = StampOf(written);
    const std::uint64_t held = written.size;
    if (held != size)
      throw platform::Error(platform::ErrorKind::Other, "verify", "",
                            "the copy does not match its source (" + std::to_string(held) + " bytes against " +
                                std::to_string(size) + ")");
    platform::CopyAttributes(in.get(), out->get(), target_absent ? std::string() : target);
    if (!platform::CurrentVfs().flushes_file_systems) {
      platform::Sync(out->get());
      // Setting the attributes and flushing may stamp the file anew there.
      copied.copy = StampOf(platform::Info(out->get()));
    }
  } catch (const platform::Error& e) {
    FailOnTarget(e, target);
  }
  return PendingCopy(out->Take(), target, copied);
}

namespace {

// For a target in use: the copy moves to a name that says it waits, and the
// system is asked to put it in place at the next restart. False where that
// cannot be arranged.
bool WaitForRestart(PendingCopy& copy) {
  const std::string folder = platform::SplitLast(copy.temporary()).first;
  static std::atomic<unsigned> counter{0};
  const std::string waiting = (folder.empty() ? std::string() : folder + "\\") + ".oxu-restart-" +
                              std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++) + ".tmp";
  try {
    platform::Rename(copy.temporary(), waiting);
  } catch (const platform::Error&) {
    return false;
  }
  copy.MovedTo(waiting);
  if (!platform::ReplaceAtRestart(waiting, copy.target())) return false;
  copy.Release();
  return true;
}

}  // namespace

std::vector<Placement> PutInPlace(std::vector<PendingCopy>& pending) {
  std::vector<Placement> placements(pending.size());
  // The copies' data first, one flush per folder's file system...
  std::set<std::string> folders;
  for (const PendingCopy& copy : pending) folders.insert(platform::SplitLast(copy.target()).first);
  std::string flush_failure;
  if (platform::CurrentVfs().flushes_file_systems) {
    for (const std::string& folder : folders) {
      try {
        platform::SyncFileSystem(folder.empty() ? std::string(".") : folder);
      } catch (const std::exception& failure) {
        flush_failure = CauseText(failure);
      }
    }
  }
  // ... then the names, and each folder once more for the renames.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    PendingCopy& copy = pending[i];
    Placement& placement = placements[i];
    if (!flush_failure.empty()) {
      placement.cause = flush_failure;
      continue;
    }
    try {
      // An installer replaces its read-only files as any other.
      platform::MakeReplaceable(copy.target());
      platform::Rename(copy.temporary(), copy.target());
      copy.Release();
      placement.placed = true;
    } catch (const platform::Error& e) {
      if (e.kind() == platform::ErrorKind::AccessDenied && WaitForRestart(copy)) {
        placement.placed = placement.at_restart = true;
        continue;
      }
      placement.cause = CauseText(platform::Error(e.kind(), "put copy in place as", copy.target(), e.reason()));
    }
  }
  for (const std::string& folder : folders) {
    try {
      platform::SyncFolder(folder.empty() ? std::string(".") : folder);
    } catch (const std::exception&) {
      // The copies are in place; their names are as durable as the file
      // system makes them by itself.
    }
  }
  return placements;
}

std::optional<CopiedFile> CopyVerified(const std::string& source, const std::string& target,
                                       const BetweenChunks& between_chunks, const std::string& mark) {
  std::optional<PendingCopy> pending = CopyToTemporary(source, target, between_chunks, mark);
  if (!pending) return std::nullopt;
  CopiedFile copied = pending->copied();
  std::vector<PendingCopy> one;
  one.push_back(std::move(*pending));
  const Placement placement = PutInPlace(one).front();
  if (!placement.placed)
    throw platform::Error(platform::ErrorKind::Other, "put copy in place as", target, placement.cause);
  copied.at_restart = placement.at_restart;
  return copied;
}

CopiedFile ChecksumFile(const std::string& path) {
  platform::FileGuard in(platform::Open(path, platform::OpenMode::ReadRegular));
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  CopiedFile sum;
  ReadChunks(in.get(), buffer.get(), {}, [&](std::uint64_t, const char* data, std::size_t size) {
    sum.crc = Crc32c(sum.crc, data, size);
    sum.bytes += size;
  });
  return sum;
}

}  // namespace installer
