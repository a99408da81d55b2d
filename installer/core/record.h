// The record of what installations put into a destination folder: the
// databank "Installed.Components" in that folder, written through the engine.
//
// Per component (its name, say "Core.Component"), the entries
//   Core.Component Files=2                      how many File entries follow
//   Core.Component File1=<bytes> <CRC-32C> <target path>
//   Core.Component File2=...
//   Core.Component Stamp1=<source bytes> <source time> <copy time>   for File1
//   Core.Component Registered=<n>               its number in the function server
//   Core.Component Function server=<databank name>
//   Core.Component Title=<Name value>           as registered
//   Core.Component Input=<Input value>
// The registration entries are there only while it is registered.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "installer/core/copy.h"

namespace installer {

struct RecordedFile {
  std::string target;
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  // The source as it was copied and the copy as it was written, where the
  // record holds them ("<component> Stamp<n>": "<source bytes> <source
  // time> <copy time>", each time "<seconds>.<nanoseconds>"): a repair
  // leaves a file whose source and copy still have them.
  std::optional<FileStamp> source, copy;
};

struct ComponentRecord {
  std::string component;
  std::vector<RecordedFile> files;
  std::int32_t serial = 0;  // 0: not registered
  std::string function_server, title, input;
};

// A record that the engine reads but that makes no sense: an entry edited by
// hand. what() names the record, the entry and what is wrong with it.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The record databank of the destination folder `destination`.
std::string RecordName(const std::string& destination);

// What the record of `destination` holds for `component` (found without
// regard to case, as the record's keys are); nullopt when it holds nothing.
// Throws RecordError for a missing or garbled entry, and platform::Error
// when the record exists but cannot be read.
std::optional<ComponentRecord> ReadRecord(const std::string& destination, const std::string& component);

// Every component the record of `destination` holds, from one read of its
// file: decoded, or, for a component whose entries are garbled, the text of
// the RecordError that says why (`damage`). Throws platform::Error when the
// record exists but cannot be read.
struct RecordedComponent {
  ComponentRecord record;  // only its name when damaged
  std::string damage;
};
std::vector<RecordedComponent> ReadRecords(const std::string& destination);

// The component of `all` that `wanted` names (FindComponent: "core" finds
// "Core.Component"); nullptr when none.
const RecordedComponent* FindRecorded(const std::vector<RecordedComponent>& all, std::string_view wanted);

// Replaces what the record holds for `record.component` with `record`, in
// one write (databank::SetEntries: an append when every entry is new, else
// one rewrite), so that a crash leaves the old record or the new one;
// entries that hold their values already are not written. Throws what
// SetEntries throws.
void WriteRecord(const std::string& destination, const ComponentRecord& record);

// Removes every entry of `component` from the record, in one write. Throws
// what SetEntries throws.
void ForgetRecord(const std::string& destination, const std::string& component);

}  // namespace installer
