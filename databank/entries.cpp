// Reading a databank's entries without writing anything: for readers that
// must leave a file as they found it (an install source may be read-only,
// or shared by others), where Query would tidy it.
#include <functional>

#include "databank/databank.h"
#include "databank/text.h"
#include "platform/platform.h"

namespace databank {

void ReadEntries(const std::string& path,
                 const std::function<void(std::string_view key, std::string_view value)>& visit) {
  if (!DatabankExists(path)) return;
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
    if (const auto parts = SplitEntry(line)) visit(parts->key, parts->value);
    start = end + 1;
  }
}

}  // namespace databank
