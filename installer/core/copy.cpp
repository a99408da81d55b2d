#include "installer/core/copy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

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
  void RenameTo(const std::string& target) {
    file_.reset();
    platform::Rename(path_, target);
    kept_ = true;
  }
  // For a target in use: the copy moves to a name that says it waits, and
  // the system is asked to put it in place at the next restart. False, the
  // copy then being removed, where that cannot be arranged.
  bool WaitForRestart(const std::string& target) {
    const std::string folder = platform::SplitLast(path_).first;
    static std::atomic<unsigned> counter{0};
    const std::string waiting = (folder.empty() ? std::string() : folder + "\\") + ".oxu-restart-" +
                                std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++) + ".tmp";
    try {
      platform::Rename(path_, waiting);
    } catch (const platform::Error&) {
      return false;
    }
    path_ = waiting;
    if (!platform::ReplaceAtRestart(path_, target)) return false;
    kept_ = true;
    return true;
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

std::optional<CopiedFile> CopyVerified(const std::string& source, const std::string& target,
                                       const BetweenChunks& between_chunks, const std::string& mark) {
  platform::FileGuard in(platform::Open(source, platform::OpenMode::ReadRegular));
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::optional<TemporaryFile> out;
  try {
    out.emplace(target, mark);
  } catch (const platform::Error& e) {
    FailOnTarget(e, target);
  }

  CopiedFile copied;
  std::uint64_t written_end = 0;  // just past the last byte written
  try {
    const bool whole = ReadChunks(in.get(), buffer.get(), between_chunks,
                                  [&](std::uint64_t offset, const char* data, std::size_t size) {
      copied.crc = Crc32c(copied.crc, data, size);
      copied.bytes += size;
      // Each run of blocks holding data in one write; blocks of zeros are skipped.
      for (std::size_t at = 0; at < size;) {
        std::size_t end = at;
        while (end < size && !AllZero(data + end, std::min(kBlock, size - end))) end = std::min(end + kBlock, size);
        if (end > at) {
          platform::WriteAt(out->get(), offset + at, std::string_view(data + at, end - at));
          written_end = offset + end;
        }
        while (end < size && AllZero(data + end, std::min(kBlock, size - end))) end = std::min(end + kBlock, size);
        at = end;
      }
    });
    if (!whole) return std::nullopt;
    // A source ending in a hole: the last byte gives the copy its length.
    if (written_end < copied.bytes) platform::WriteAt(out->get(), copied.bytes - 1, std::string_view("\0", 1));
  } catch (const platform::Error& e) {
    if (e.path() == source) throw;
    FailOnTarget(e, target);
  }
  if (platform::Size(in.get()) != copied.bytes)
    throw platform::Error(platform::ErrorKind::Other, "copy", source, "the file changed while it was copied");

  // The checksum was taken of the source's bytes as they were copied; what
  // the system holds for the copy must have their length.
  std::uint64_t held = 0;
  try {
    held = platform::Size(out->get());
  } catch (const platform::Error& e) {
    FailOnTarget(e, target);
  }
  if (held != copied.bytes)
    throw platform::Error(platform::ErrorKind::Other, "verify copy", target,
                          "the copy does not match its source (" + std::to_string(held) + " bytes against " +
                              std::to_string(copied.bytes) + ")");
  try {
    platform::CopyAttributes(in.get(), out->get(), target);
  } catch (const platform::Error& e) {
    FailOnTarget(e, target);
  }
  in.reset();
  try {
    // An installer replaces its read-only files as any other.
    platform::MakeReplaceable(target);
    out->RenameTo(target);
  } catch (const platform::Error& e) {
    if (e.kind() == platform::ErrorKind::AccessDenied && out->WaitForRestart(target)) {
      copied.at_restart = true;
      return copied;
    }
    throw platform::Error(e.kind(), "put copy in place as", target, e.reason());
  }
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
