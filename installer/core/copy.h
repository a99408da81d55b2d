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

namespace installer {

// CRC-32C (Castagnoli) of `size` bytes, continuing `crc` (0 to start).
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size);

// The checksum as 8 upper-case hexadecimal digits ("E3069283"), and back
// (nullopt for anything else).
std::string CrcText(std::uint32_t crc);
std::optional<std::uint32_t> ParseCrc(const std::string& text);

struct CopiedFile {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  // The target was in use (a running program holds it): the verified copy
  // waits beside it under a name of its own (".oxu-restart-<pid>-<n>.tmp")
  // and takes its place at the next restart of the system.
  bool at_restart = false;
};

// Called between chunks of a copy; answering false abandons it.
using BetweenChunks = std::function<bool()>;

// Copies `source` onto `target` as the header says. The copy gets the
// attributes the system's own copy gives (platform::CopyAttributes); a
// read-only target is replaced all the same. A target that another program
// holds in use is replaced at the next restart where the system allows it
// (CopiedFile::at_restart), else the copy fails. Returns nullopt when
// `between_chunks` answered false: the copy is abandoned and the target is
// as it was. Throws platform::Error naming `source` or `target` and the
// cause; a source that is no ordinary file fails with "not a regular file",
// a copy whose length is not the source's with "the copy does not match its
// source", a source that changed during the copy with "the file changed
// while it was copied". Whatever fails, the target is as it was and no
// temporary file is left behind.
// The temporary copy's name is ".oxu-copy-<mark>-<n>.tmp" (a RunMark's
// text, leftovers.h; the process's number when none is given).
std::optional<CopiedFile> CopyVerified(const std::string& source, const std::string& target,
                                       const BetweenChunks& between_chunks = {}, const std::string& mark = {});

// Length and checksum of the ordinary file at `path` (opened as the copy
// opens its source). Throws platform::Error.
CopiedFile ChecksumFile(const std::string& path);

}  // namespace installer
