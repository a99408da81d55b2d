// Finding one key's lines: the exact test and a quick look at a line's
// first bytes that lets the scans pass over most other lines unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace databank::detail {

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

}  // namespace databank::detail
