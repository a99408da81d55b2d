#include "installer/core/copy_target.h"

#include <optional>

#include "installer/core/paths.h"
#include "platform/platform.h"

namespace installer {
namespace {

// A part such as "...", ". ." or ".. ": Windows drops the trailing dots and
// blanks of a part, which could leave "..".
bool DotsAndBlanks(std::string_view part) {
  return part.find('.') != std::string_view::npos && part.find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace

std::string WhyOutside(std::string_view folder, std::string_view relative) {
  if (relative.empty()) return {};
  if (relative.find(':') != std::string_view::npos) return "it holds \":\" (a drive letter)";
  if (relative.size() >= 2 && platform::IsSeparator(relative[0]) && platform::IsSeparator(relative[1]))
    return "it begins with two separators (a network path)";
  if (!folder.empty() && !platform::IsSeparator(folder.back()) && !platform::IsSeparator(relative.front()))
    return "it does not begin with \"\\\", so it would continue the folder's own name";

  long depth = 0;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !platform::IsSeparator(relative[end])) ++end;
    const std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing: an empty part or "." stays where it is
    } else if (part == "..") {
      if (--depth < 0) return "a \"..\" part climbs above the folder";
    } else if (DotsAndBlanks(part)) {
      return "the part \"" + std::string(part) + "\" is made of dots, which Windows may read as \"..\"";
    } else {
      ++depth;
    }
    start = end + 1;
  }
  return {};
}

namespace {

// The identity of an ordinary file, opened for reading; nullopt when it
// cannot be opened.
std::optional<platform::FileId> OpenIdentity(const std::string& path) {
  platform::File* file = nullptr;
  try {
    file = platform::Open(path, platform::OpenMode::Read);
    const platform::FileId id = platform::Identity(file);
    platform::Close(file);
    return id;
  } catch (const platform::Error&) {
    if (file) platform::Close(file);
    return std::nullopt;
  }
}

}  // namespace

bool SameFile(const std::string& source, const std::string& target) {
  return SameFile(source, platform::Stat(source), target, platform::Stat(target));
}

bool SameFile(const std::string& source, const platform::FileInfo& from, const std::string& target,
              const platform::FileInfo& to) {
  if (!from.exists || !to.exists) return false;
  // Where the attributes carry the identity (POSIX), they answer; Windows
  // reports none there, so both files are opened. Only ordinary files are
  // opened: opening a FIFO for reading would wait for its writer.
  if (from.identity != 0 && to.identity != 0) return from.identity == to.identity;
  if (from.regular && to.regular) {
    const std::optional<platform::FileId> a = OpenIdentity(source), b = OpenIdentity(target);
    if (a && b) return *a == *b;
  }
  return SamePath(source, target);
}

std::string FileName(std::string_view file_value) { return platform::SplitLast(file_value).second; }

CopyTarget PlanCopy(std::string_view source_folder, std::string_view destination_folder,
                    std::string_view install_path, std::string_view file_value) {
  CopyTarget copy;
  copy.source = std::string(source_folder) + std::string(file_value);
  const std::string name = FileName(file_value);
  copy.target = std::string(destination_folder) + std::string(install_path) + "\\" + name;

  if (std::string why = WhyOutside(source_folder, file_value); !why.empty())
    copy.refusal = "the file leads out of the install source folder: " + why;
  else if (std::string why_target = WhyOutside(destination_folder, install_path); !why_target.empty())
    copy.refusal = "the install path \"" + std::string(install_path) +
                   "\" leads out of the install destination folder: " + why_target;
  else if (name.find_first_not_of(". ") == std::string::npos)
    copy.refusal = "the file value names no file";
  // Refused on every system: a descriptor that works here must work on Windows.
  else if (const std::string device = platform::ReservedDeviceName(file_value); !device.empty())
    copy.refusal = "the file value holds \"" + device + "\", a reserved device name of Windows";
  else if (const std::string in_path = platform::ReservedDeviceName(install_path); !in_path.empty())
    copy.refusal = "the install path holds \"" + in_path + "\", a reserved device name of Windows";
  return copy;
}

}  // namespace installer
