// The engine's text rules, for callers that compare names, keys and values
// the way the engine does.
//
// Databanks are written in the single-byte code page Windows-1252. Keys and
// names match without regard to case by that code page's upper case (so
// "é" matches "É"), after trimming. Blanks are space characters only; a tab
// is text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace databank {

std::string_view TrimView(std::string_view text) noexcept;
inline std::string Trim(std::string_view text) { return std::string(TrimView(text)); }
inline bool IsBlank(std::string_view text) noexcept { return TrimView(text).empty(); }

// Upper case of one character of Windows-1252.
char UpperChar(char c) noexcept;
std::string Upper(std::string_view text);
// Both sides trimmed and upper-cased, then compared exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) noexcept;
// Whether `haystack` contains `needle`, without regard to case.
bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) noexcept;

// A line's key part and value part: the text before and after its first
// "=", untrimmed. nullopt for a line without "=", which is no entry.
struct EntryParts {
  std::string_view key, value;
};
std::optional<EntryParts> SplitEntry(std::string_view line) noexcept;

// Refuse (throw Error, InvalidArgument, naming `path`) texts that would
// break a databank's line format, which has no escaping: a key holding "=",
// CR or LF, a value holding CR or LF.
void CheckKey(const std::string& key, const std::string& path);
void CheckValue(const std::string& value, const std::string& path);

}  // namespace databank
