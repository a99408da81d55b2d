#include "installer/core/paths.h"

#include <vector>

#include "databank/text.h"
#include "platform/platform.h"

namespace installer {
namespace {

struct Part {
  std::string spelt;   // as the path spells it
  std::string folded;  // without trailing dots and blanks, upper-cased
};

struct Parsed {
  std::string root;  // "C:\", "C:", "\\", "\" or ""
  std::vector<Part> parts;
};

bool IsDriveText(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

Parsed Parse(std::string_view given) {
  const std::string path = platform::ClassicPath(given);
  std::string_view rest = path;
  Parsed parsed;
  // On a drive or a share, ".." is taken on the text, as Windows takes it
  // (and the POSIX platform layer after it); a share's server and name are
  // its root, which ".." never leaves.
  bool textual = false;
  std::size_t floor = 0;
  if (IsDriveText(rest)) {
    parsed.root.assign(1, databank::UpperChar(rest[0]));
    parsed.root += ':';
    rest.remove_prefix(2);
    textual = true;
    // "C:x" lies in the drive's current folder, "C:\x" in its root.
    if (!rest.empty() && platform::IsSeparator(rest.front())) parsed.root += '\\';
  } else if (platform::IsUncPath(rest)) {
    parsed.root = "\\\\";
    rest.remove_prefix(2);
    textual = true;
    floor = 2;
  } else if (!rest.empty() && platform::IsSeparator(rest.front())) {
    parsed.root = "\\";
  }
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = start;
    while (end < rest.size() && !platform::IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && textual) {
      if (parsed.parts.size() > floor) parsed.parts.pop_back();
      continue;
    }
    std::string_view kept = part;
    if (part != "..") {
      // Windows drops the trailing dots and blanks of a name.
      while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.remove_suffix(1);
      if (kept.empty()) continue;
    }
    Part p{std::string(part), {}};
    for (char c : kept) p.folded += databank::UpperChar(c);
    parsed.parts.push_back(std::move(p));
  }
  return parsed;
}

}  // namespace

std::string PathKey(std::string_view path) {
  const Parsed parsed = Parse(path);
  std::string key = parsed.root;
  for (std::size_t i = 0; i < parsed.parts.size(); ++i) {
    if (i) key += '\\';
    key += parsed.parts[i].folded;
  }
  return key;
}

bool SamePath(std::string_view a, std::string_view b) { return PathKey(a) == PathKey(b); }

std::optional<std::string> PathBelow(std::string_view folder, std::string_view path) {
  const Parsed f = Parse(folder), p = Parse(path);
  if (f.root != p.root || p.parts.size() <= f.parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < f.parts.size(); ++i)
    if (f.parts[i].folded != p.parts[i].folded) return std::nullopt;
  std::string rest;
  for (std::size_t i = f.parts.size(); i < p.parts.size(); ++i) rest += "\\" + p.parts[i].spelt;
  return rest;
}

bool IsFolder(const std::string& path) {
  const platform::FileInfo info = platform::Stat(path);
  return info.exists && !info.regular;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (platform::IsSeparator(folder.back())) return std::string(folder) + std::string(name);
  return std::string(folder) + "\\" + std::string(name);
}

}  // namespace installer
