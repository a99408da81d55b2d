// Numbers as databanks write them: decimal text, dates and times, and the
// member numbers of serial families ("Name1", "Name2", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "databank/scan.h"

namespace databank::detail {

// Decimal text of a number.
std::string Decimal(long long n);

// A date and a time of day as the engine writes them (file stamps, the I/O
// log, a databank's "TDS" entry): "03-21-2004", month first, and
// "14:05:09" on the 24-hour clock.
std::string DateText(int year, int month, int day);
std::string TimeText(int hour, int minute, int second);

// The member number that `text` begins with, as member keys write it:
// decimal, 1 to INT32_MAX, no sign, no leading zero, at most 10 digits;
// `*end` is where its digits end. 0 when `text` begins with no such number.
inline std::int32_t MemberDigitsAt(std::string_view text, std::size_t* end) noexcept {
  const std::size_t size = text.size();
  const auto digit = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(text[at]) - '0'); };
  if (size == 0 || digit(0) - 1 > 8) return 0;  // not 1 to 9
  std::uint64_t n = 0;
  std::size_t i = 0;
  if (size >= 8) {
    // Eight bytes at once (SWAR). Less '0' from each byte, a digit is 0..9;
    // adding 0x76 carries into a byte's top bit exactly when it was above 9,
    // and a byte that was below '0' already has it: `other` marks the bytes
    // that are no digit, and the run of digits is the bytes below the first.
    std::uint64_t x = Load8(text.data()) - 0x3030303030303030;
    const std::uint64_t other = ((x + 0x7676767676767676) | x) & 0x8080808080808080;
    const unsigned run = other ? static_cast<unsigned>(std::countr_zero(other)) / 8 : 8;
    // The run's digits to the top bytes, zeros (leading zeros) below, then
    // pairs, quads and octets of digits are joined: byte pairs into 0..99
    // (x * 10 + the next byte), those pairs into 0..9999, then into one.
    x <<= 8 * (8 - run);
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FF;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFF;
    n = (x * 10000 + (x >> 32)) & 0xFFFFFFFF;
    i = run;
  }
  while (i < size && digit(i) <= 9 && i <= 10) n = n * 10 + digit(i++);
  if (i > 10 || n > INT32_MAX) return 0;
  *end = i;
  return static_cast<std::int32_t>(n);
}

// The member number when `digits` is exactly one (see MemberDigitsAt); 0
// otherwise.
inline std::int32_t MemberDigits(std::string_view digits) noexcept {
  std::size_t end = 0;
  const std::int32_t n = MemberDigitsAt(digits, &end);
  return n != 0 && end == digits.size() ? n : 0;
}

// Counts the decimal digits at byte positions first..last (below 16) of a
// 16-byte string up by one: the last digit that is not a 9 counts up and
// the 9s after it become 0s. The string lies little-endian in two words,
// bytes 0 to 7 in `lo` and 8 to 15 in `hi`. False, changing nothing, when
// every digit is a 9: the number needs one digit more.
//
// The scans keep their patterns in locals of hot loops: the words are
// changed through branches on which word a byte is in, never through a
// pointer chosen at run time, which would keep them out of registers.
inline bool CountUp(std::uint64_t& lo, std::uint64_t& hi, std::size_t first, std::size_t last) noexcept {
  const auto digit = [&](std::size_t j) { return ((j < 8 ? lo : hi) >> (8 * (j % 8))) & 0xFF; };
  const auto add = [&](std::size_t j, std::uint64_t amount) {
    if (j < 8)
      lo += amount << (8 * j);
    else
      hi += amount << (8 * (j - 8));
  };
  const auto subtract = [&](std::size_t j, std::uint64_t amount) {
    if (j < 8)
      lo -= amount << (8 * j);
    else
      hi -= amount << (8 * (j - 8));
  };
  std::size_t j = last;
  while (j > first && digit(j) == '9') --j;
  if (digit(j) == '9') return false;
  add(j, 1);
  for (++j; j <= last; ++j) subtract(j, '9' - '0');
  return true;
}

// The same for digits within one word (positions below 8).
inline bool CountUp(std::uint64_t& word, std::size_t first, std::size_t last) noexcept {
  std::uint64_t unused = 0;
  return CountUp(word, unused, first, last);
}

}  // namespace databank::detail
