#include "installer/core/descriptor_reader.h"

#include "databank/databank.h"
#include "databank/text.h"
#include "platform/platform.h"

namespace installer {

using databank::Trim;
using databank::Upper;

std::string DescriptorReader::Value(const std::string& name, const std::string& key) {
  if (name.empty() || key.empty()) return {};
  const std::string path = Resolve(name);
  auto [it, fresh] = files_.try_emplace(path);
  if (fresh) {
    try {
      Load(path, it->second);
    } catch (...) {
      files_.erase(it);
      throw;
    }
  }
  const auto found = it->second.find(Upper(Trim(key)));
  return found == it->second.end() ? std::string() : found->second;
}

std::string DescriptorReader::Resolve(const std::string& name) const {
  if (resolution_ == Resolution::Engine) return databank::ResolveDatabankPath(name);
  return databank::PeekDatabankPath(name);
}

void DescriptorReader::Load(const std::string& path, Entries& entries) {
  if (path.empty()) return;
  ForEachEntry(path, [&](std::string_view key, std::string_view value) {
    entries.try_emplace(Upper(Trim(key)), Trim(value));  // the first entry of a key counts
  });
}

void ForEachEntry(const std::string& path, const std::function<void(std::string_view key, std::string_view value)>& visit) {
  if (!databank::DatabankExists(path)) return;
  std::string bytes;
  {
    platform::FileGuard file(platform::Open(path, platform::OpenMode::Read));
    char buffer[1 << 16];
    while (const std::size_t got = platform::Read(file.get(), buffer, sizeof buffer)) bytes.append(buffer, got);
  }
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\r', start);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    if (const auto parts = databank::SplitEntry(line)) visit(parts->key, parts->value);
    start = end + 1;
  }
}

}  // namespace installer
