// The installer's file copy: only ordinary files, never through a link at
// the target, holes kept, checked, and never half-written under the real name.
//
// The source is opened without waiting (a FIFO or a device would block) and
// must be an ordinary file. The copy is written to a new file under a
// temporary name in the target's folder (an exclusive create, which refuses
// any name that exists, a link included), checksummed (CRC-32C) while it is
// copied, its length compared with the source's, and only then renamed over
// the target. The rename replaces the target's directory entry: a symbolic
// link or a hard link at the target is replaced, the file it reached is not
// touched. A link among the target's folders is followed. Runs of zero
// bytes are not written, so the holes of a sparse source stay holes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace installer {

// CRC-32C (Castagnoli) of `size` bytes, continuing `crc` (0 to start).
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size);

// The checksum as 8 upper-case hexadecimal digits ("E3069283"), and back
// (nullopt for anything else).
std::string CrcText(std::uint32_t crc);
std::optional<std::uint32_t> ParseCrc(const std::string& text);

// A file's length and last-write time (to the nanosecond where the system
// keeps it), as a repair compares them.
struct FileStamp {
  std::uint64_t bytes = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

struct CopiedFile {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  // The source as it was copied, and the copy as it was written (a file
  // that still has its stamp has not been written since).
  FileStamp source, copy;
  // The target was in use (a running program holds it): the verified copy
  // waits beside it under a name of its own (".oxu-restart-<pid>-<n>.tmp")
  // and takes its place at the next restart of the system.
  bool at_restart = false;
};

// Called between chunks of a copy; answering false abandons it.
using BetweenChunks = std::function<bool()>;

// A verified copy under its temporary name beside its target
// (".oxu-copy-<mark>-<n>.tmp"): nothing at the target has changed yet.
// PutInPlace puts it there; a pending copy that goes away unplaced removes
// its temporary file.
class PendingCopy {
 public:
  PendingCopy(std::string temporary, std::string target, CopiedFile copied)
      : temporary_(std::move(temporary)), target_(std::move(target)), copied_(copied) {}
  PendingCopy(PendingCopy&& other) noexcept;
  PendingCopy& operator=(PendingCopy&& other) noexcept;
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;
  ~PendingCopy();

  const std::string& temporary() const { return temporary_; }
  const std::string& target() const { return target_; }
  const CopiedFile& copied() const { return copied_; }
  // The temporary file is another's now (in place, or waiting for a
  // restart): it stays when this goes.
  void Release() { temporary_.clear(); }
  void MovedTo(std::string temporary) { temporary_ = std::move(temporary); }

 private:
  std::string temporary_, target_;
  CopiedFile copied_;
};

// Copies `source` into a new temporary file beside `target`, as the header
// says, but leaves it there: the target does not change. Large files are
// copied inside the system where it can (platform::CopyRange), their
// checksum taken of the bytes that landed in the copy; holes stay holes
// (platform::DataExtent). The copy gets the attributes that the system's
// own copy gives (platform::CopyAttributes) and is flushed to disk here
// only where the system cannot flush a whole file system later
// (Vfs::flushes_file_systems). Returns nullopt when `between_chunks`
// answered false (the temporary file is removed). `target_absent`: the
// caller found no file at the target a moment ago, so the copy takes the
// source's permissions without looking for one whose owner and permissions
// it would keep. Throws platform::Error as CopyVerified does; a failure
// leaves no temporary file behind.
std::optional<PendingCopy> CopyToTemporary(const std::string& source, const std::string& target,
                                           const BetweenChunks& between_chunks = {}, const std::string& mark = {},
                                           bool target_absent = false);

// What became of a pending copy that was to be put in place.
struct Placement {
  bool placed = false;       // it is at its target (or waits for the restart)
  bool at_restart = false;   // the target was in use: see CopiedFile::at_restart
  std::string cause;         // why it was not placed (CauseText), when it was not
};

// Puts pending copies in place, durably, as package managers do it: the
// copies flushed together (one flush of each file system that holds one,
// where the system has one), each renamed over its target (a read-only
// target is replaced; a target in use waits for the next restart where the
// system allows it, else fails), and each target folder flushed once.
// placements[i] tells what became of pending[i]. Never throws but for memory.
std::vector<Placement> PutInPlace(std::vector<PendingCopy>& pending);

// CopyToTemporary and PutInPlace of one file. The temporary copy's name is
// ".oxu-copy-<mark>-<n>.tmp" (a RunMark's text, leftovers.h; the process's
// number when none is given). Throws what either fails with (a failed
// placement as "put copy in place as" the target).
std::optional<CopiedFile> CopyVerified(const std::string& source, const std::string& target,
                                       const BetweenChunks& between_chunks = {}, const std::string& mark = {});

// Length and checksum of the ordinary file at `path` (opened as the copy
// opens its source). Throws platform::Error.
CopiedFile ChecksumFile(const std::string& path);

}  // namespace installer
