/*
 * Byte-level text helpers for databank lines. Case is folded through one Windows-1252 table, and
 * only spaces count as blanks. A line's key ends at its first "=". KeyMatcher, SplitEntry,
 * EntryKey and EntryValue all follow that rule. CheckKey and CheckValue refuse texts that would
 * break a line apart.
 */
#include "databank/text.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "databank/databank.h"
#include "databank/key_match.h"
#include "databank/numbers.h"

namespace databank {
namespace {

// Upper case in Windows-1252, the code page databanks are written in.
constexpr std::array<unsigned char, 256> MakeUpperTable() {
  // Each byte starts out mapped to itself. Only the listed letters change; for example, 'a' (97)
  // becomes 'A' (65).
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<unsigned char>(c - 32);
  t[0x9A] = 0x8A;  // s caron
  t[0x9C] = 0x8C;  // oe
  t[0x9E] = 0x8E;  // z caron
  t[0xFF] = 0x9F;  // y diaeresis
  return t;
}
constexpr auto kUpper = MakeUpperTable();

}  // namespace

// Only ' ' is trimmed, not tabs. "  ab " gives "ab", and a text of spaces alone gives an empty
// view into the same buffer.
std::string_view TrimView(std::string_view text) noexcept {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return text.substr(b, e - b);
}

char UpperChar(char c) noexcept { return static_cast<char>(kUpper[static_cast<unsigned char>(c)]); }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

// Both texts are trimmed first, so " key" and "KEY " count as equal.
bool SameIgnoringCase(std::string_view a, std::string_view b) noexcept {
  a = TrimView(a);
  b = TrimView(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

// The split is at the first "=", so "a=b=c" gives key "a" and value "b=c". Both views point into
// `line`. An empty line yields nothing.
std::optional<EntryParts> SplitEntry(std::string_view line) noexcept {
  const void* eq = line.empty() ? nullptr : std::memchr(line.data(), '=', line.size());
  if (!eq) return std::nullopt;
  const auto at = static_cast<std::size_t>(static_cast<const char*>(eq) - line.data());
  return EntryParts{line.substr(0, at), line.substr(at + 1)};
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) noexcept {
  // An empty needle is found in any text, even an empty one.
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && UpperChar(haystack[i + k]) == UpperChar(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

void CheckKey(const std::string& key, const std::string& path) {
  if (key.find_first_of("=\r\n") != std::string::npos)
    throw Error(platform::ErrorKind::InvalidArgument, "write key [" + key + "] to", path,
                "a key may not hold \"=\", CR or LF");
}

void CheckValue(const std::string& value, const std::string& path) {
  if (value.find_first_of("\r\n") != std::string::npos)
    throw Error(platform::ErrorKind::InvalidArgument, "write a value to", path, "a value may not hold CR or LF");
}

namespace detail {

// A line's key ends at its first "=", so a key that holds "=" can never match one. never_ makes
// Match refuse every line for it.
KeyMatcher::KeyMatcher(std::string_view key) : upper_(Upper(TrimView(key))) {
  never_ = upper_.find('=') != std::string::npos;
}

// Returns the position of the "=" that follows the key, or npos. With key "name", the line "  NAME
// = x" skips two spaces, matches four bytes (at = 6), skips one space, and returns 7.
std::size_t KeyMatcher::Match(std::string_view line) const noexcept {
  if (never_) return std::string_view::npos;
  std::size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t n = upper_.size();
  if (line.size() - at < n) return std::string_view::npos;
  for (std::size_t i = 0; i < n; ++i)
    if (UpperChar(line[at + i]) != upper_[i]) return std::string_view::npos;
  at += n;
  while (at < line.size() && line[at] == ' ') ++at;
  return at < line.size() && line[at] == '=' ? at : std::string_view::npos;
}

std::string Decimal(long long n) { return std::to_string(n); }

std::string DateText(int year, int month, int day) {
  char text[32];
  // The month comes first, then the day and a four-digit year.
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
  return text;
}

std::string TimeText(int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

}  // namespace detail

std::string EntryKey(const std::string& line) {
  const std::optional<EntryParts> parts = SplitEntry(line);
  // A line without "=" has no key, so this throws; EntryValue instead takes the whole line.
  if (!parts)
    throw Error(platform::ErrorKind::InvalidArgument, "take the key of the line [" + line + "]", "",
                "the line holds no \"=\"");
  return Trim(parts->key);
}

std::string EntryValue(const std::string& line) {
  const std::optional<EntryParts> parts = SplitEntry(line);
  // A line without "=" is taken whole as the value, trimmed.
  return Trim(parts ? parts->value : std::string_view(line));
}

}  // namespace databank
