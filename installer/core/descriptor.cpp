/*
 * Fills a Descriptor through one reader: the install path, then File1, File2 and so on in order,
 * then the title and input only when Add_to_FS asks for registration. Any exception from a read
 * replaces the whole result with a failure.
 */
#include "installer/core/descriptor.h"

#include <exception>

#include "databank/text.h"
#include "installer/core/descriptor_keys.h"
#include "installer/core/problems.h"

namespace installer {

bool AsksToRegister(std::string_view value) { return databank::SameIgnoringCase(value, "yes"); }

Descriptor ReadDescriptor(DescriptorReader& reader, const std::string& name) {
  Descriptor d;
  d.name = name;
  try {
    d.install_path = reader.Value(name, keys::kInstallPath);
    for (long n = 1;; ++n) {
      std::string file = reader.Value(name, keys::Numbered(keys::kFile, n));
      // An empty File<n> ends the family: with File2 empty, File3 is never read, even if it has a
      // value.
      if (file.empty()) break;
      d.files.push_back(std::move(file));
    }
    d.add_to_fs = AsksToRegister(reader.Value(name, keys::kAddToFs));
    if (d.add_to_fs) {
      d.title = reader.Value(name, keys::kOxuTitle);
      d.input = reader.Value(name, keys::kInputFile);
    }
  } catch (const std::exception& failure) {
    // The descriptor is rebuilt empty, so values read before the failure do not survive beside it.
    d = Descriptor{};
    d.name = name;
    d.failure = CauseText(failure);
  }
  return d;
}

}  // namespace installer
