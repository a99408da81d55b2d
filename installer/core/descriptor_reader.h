// Reading databanks without writing them: what the installer reads from the
// install source (the descriptors) must leave the source as it was, even
// where the engine's Query would tidy a file by removing an empty entry.
//
// Values are those Query answers for the same file and key: the first entry
// of the key without regard to case, trimmed; "" for a missing file, a
// missing key or an empty value. Each file is read once per reader, so a
// component of thousands of File<n> keys costs one read of its descriptor.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

namespace installer {

class DescriptorReader {
 public:
  enum class Resolution {
    // Names resolve as Query resolves them: the engine's first use included.
    Engine,
    // As the engine resolves them, without its first use (which may note its
    // temporary folder in the locator): for a reader that writes nothing.
    WithoutFirstUse,
  };

  explicit DescriptorReader(Resolution resolution = Resolution::Engine) : resolution_(resolution) {}

  // The value of `key` in the databank `name`. Throws platform::Error when
  // the file exists but cannot be read; the next call tries it again.
  std::string Value(const std::string& name, const std::string& key);

 private:
  using Entries = std::unordered_map<std::string, std::string>;

  std::string Resolve(const std::string& name) const;
  static void Load(const std::string& path, Entries& entries);

  Resolution resolution_;
  std::map<std::string, Entries> files_;
};

}  // namespace installer
