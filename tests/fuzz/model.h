// A plain model of a databank: its bytes and the answers a reader and a
// writer must give, written for clarity, not speed. The fuzz target checks
// the engine against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxu_model {

// One line of the bank without its line break. start is where the text begins in bytes, so text
// equals bytes.substr(start, text.size()), and Set relies on this to overwrite a value in place.
struct Line {
  std::string text;
  std::size_t start = 0;  // byte offset
};

// Strips only spaces at both ends, not tabs. An empty or all-space string gives an empty string,
// and "  ab c " gives "ab c".
inline std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Case-folds one byte at a time. ASCII a to z move down by 32 ('a', 97, becomes 'A', 65), a fixed
// set of bytes above 0x7F moves by 32 or 16 or to 0x9F, and every other byte comes back unchanged.
inline char Up(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
  if (u == 0x9A || u == 0x9C || u == 0x9E) return static_cast<char>(u - 16);
  if (u == 0xFF) return static_cast<char>(0x9F);
  return c;
}

inline std::string Upper(std::string s) {
  for (char& c : s) c = Up(c);
  return s;
}

// Keys and values compare trimmed and case-folded, so " core " and "CORE" are the same.
inline bool Same(const std::string& a, const std::string& b) { return Upper(Trim(a)) == Upper(Trim(b)); }

// True when text occurs inside part, both case-folded. An empty part never holds anything, while
// an empty text is held by every non-empty part. Neither argument is trimmed here.
inline bool Holds(const std::string& part, const std::string& text) {
  return !part.empty() && Upper(part).find(Upper(text)) != std::string::npos;
}

// Lines end at CR LF or a lone CR; a lone LF is text.
inline std::vector<Line> Lines(const std::string& bytes) {
  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t cr = bytes.find('\r', i);
    if (cr == std::string::npos) {
      lines.push_back({bytes.substr(i), i});
      break;
    }
    lines.push_back({bytes.substr(i, cr - i), i});
    i = cr + 1;
    // After a CR, one following LF is swallowed as part of the break. For example, "a\r\nb\rc\n"
    // gives "a" at 0, "b" at 3 and "c\n" at 5, and a break at the very end adds no empty line.
    if (i < bytes.size() && bytes[i] == '\n') ++i;
  }
  return lines;
}

struct Databank {
  std::string bytes;

  // The first entry of the key: its line, or null.
  const Line* Find(const std::vector<Line>& lines, const std::string& key) const {
    // Scans in order, so the first line whose text before its first '=' matches the key wins, and
    // lines without '=' never match. The returned pointer points into lines and is only valid
    // while that vector lives.
    for (const auto& l : lines) {
      std::size_t eq = l.text.find('=');
      if (eq != std::string::npos && Same(l.text.substr(0, eq), key)) return &l;
    }
    return nullptr;
  }

  // The rewrite without the key's entries, entries without key or value
  // and blank lines; then the new entry.
  void Rewrite(const std::string& key, const std::string& entry) {
    std::string out;
    for (const auto& l : Lines(bytes)) {
      std::string t = Trim(l.text);
      // Blank lines and lines whose trimmed text starts or ends with '=' are dropped whatever the
      // key, so a rewrite can remove more than the key's own entries.
      if (t.empty() || t.front() == '=' || t.back() == '=') continue;
      std::size_t eq = l.text.find('=');
      if (eq != std::string::npos && eq > 0 && Same(l.text.substr(0, eq), key)) continue;
      // Every kept line, the last included, ends in CR LF, so entry always starts on a line of its
      // own; Remove passes an empty entry.
      out += l.text + "\r\n";
    }
    bytes = out + entry;
  }

  void Remove(const std::string& key) {
    if (Trim(key).empty()) return;
    Rewrite(key, "");
  }

  std::string Query(const std::string& key) {
    if (key.empty() || bytes.empty()) return {};
    auto lines = Lines(bytes);
    const Line* l = Find(lines, key);
    if (!l) return {};
    std::string value = Trim(l->text.substr(l->text.find('=') + 1));
    // Finding a blank value removes the entry as a side effect, which is why Query is not const.
    // With bytes "A= \r\nB=1\r\n", Query("a") returns empty and leaves "B=1\r\n".
    if (value.empty()) Remove(key);
    return value;
  }

  // False when the write is refused (nothing changes then).
  bool Set(const std::string& key, const std::string& value) {
    if (Trim(key).empty()) return true;
    if (Trim(value).empty()) {
      Remove(key);
      return true;
    }
    // Reached only with a non-blank key and value. The value may contain '=' but the key may not.
    if (key.find_first_of("=\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      return false;
    auto lines = Lines(bytes);
    const Line* l = Find(lines, key);
    if (!l) {
      // A lone LF at the end is text, not a break, so the bank gets CR LF after it before the new
      // entry is appended untrimmed.
      if (!bytes.empty()) {
        char last = bytes.back();
        bool ended = last == '\r' || (last == '\n' && bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r');
        if (!ended) bytes += "\r\n";
      }
      bytes += key + "=" + value + "\r\n";
      return true;
    }
    std::size_t eq = l->text.find('=');
    // An equal value, trimmed and case-folded, leaves the bytes untouched.
    if (Same(l->text.substr(eq + 1), value)) return true;
    // room counts every byte after '=' on that line, old padding spaces included.
    std::size_t room = l->text.size() - eq - 1;
    if (value.size() > room) {
      // A value that does not fit moves the entry to the end with trimmed key and value.
      Rewrite(key, Trim(key) + "=" + Trim(value) + "\r\n");
      return true;
    }
    // The value is padded to room and written over the old one, so no other byte moves. For
    // example, "Key=abcdef" set to "xy" has room 6 and becomes "Key=xy    ".
    std::string fitted = value + std::string(room - value.size(), ' ');
    bytes.replace(l->start + eq + 1, room, fitted);
    return true;
  }

  std::int32_t NumberOfLines() const {
    if (bytes.empty()) return 0;
    auto lines = Lines(bytes);
    std::int32_t n = static_cast<std::int32_t>(lines.size());
    // A final empty line is not counted: "a\r\n\r\n" splits into "a" and "" and gives 1, the same
    // as "a\r\n".
    if (!lines.empty() && lines.back().text.empty()) --n;
    return n;
  }

  std::pair<std::string, std::string> QueryByLineNumber(std::int32_t number) const {
    if (bytes.empty()) return {};
    auto lines = Lines(bytes);
    // Numbers are 1-based over every line from Lines, lines without '=' included. A number out of
    // range, or one naming a line without '=', gives two empty strings.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::size_t eq = lines[i].text.find('=');
      if (eq != std::string::npos && static_cast<std::int32_t>(i + 1) == number)
        return {Trim(lines[i].text.substr(0, eq)), Trim(lines[i].text.substr(eq + 1))};
    }
    return {};
  }

  std::string FindEntry(const std::string& text) const {
    std::string result;
    for (const auto& l : Lines(bytes)) {
      std::size_t eq = l.text.find('=');
      // Later matches overwrite result, so the key of the last line whose untrimmed value holds
      // the trimmed text is returned. An empty text matches every line with a non-empty value.
      if (eq != std::string::npos && Holds(l.text.substr(eq + 1), Trim(text))) result = Trim(l.text.substr(0, eq));
    }
    return result;
  }

  std::string FindSerial(const std::string& text, const std::string& value) const {
    std::string result;
    for (const auto& l : Lines(bytes)) {
      std::size_t eq = l.text.find('=');
      if (eq == std::string::npos) continue;
      std::string key = Trim(l.text.substr(0, eq));
      // The last match wins here too: the trimmed key must hold the trimmed text, and the value
      // must equal value under Same.
      if (Holds(key, Trim(text)) && Same(l.text.substr(eq + 1), value)) result = key;
    }
    return result;
  }
};

}  // namespace oxu_model
