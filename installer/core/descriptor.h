// A component's descriptor as one value: what the plan, the check and the
// run of an installation all go by, read once and decided by one rule per key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/core/descriptor_reader.h"

namespace installer {

struct Descriptor {
  std::string name;                // the component (its descriptor's databank name)
  std::string install_path;        // "Install_path"
  std::vector<std::string> files;  // "File1", "File2", ... up to the first empty value
  bool add_to_fs = false;          // "Add_to_FS" is yes (AsksToRegister)
  std::string title, input;        // "OXU_title" and "Input_file", read only when add_to_fs
  // Why the descriptor could not be read ("" when it was read). Every value
  // is then empty: the component copies nothing and is not registered, and
  // each step that would have read a value notes it as not read.
  std::string failure;
};

// "yes" in any mix of case registers a component; "y", "true" and any other
// value do not. `value` is trimmed, as every value read is.
bool AsksToRegister(std::string_view value);

// Reads the descriptor `name` through `reader` (its resolution and its one
// read per file). Never throws but for memory: a read that fails is the
// value's `failure`.
Descriptor ReadDescriptor(DescriptorReader& reader, const std::string& name);

}  // namespace installer
