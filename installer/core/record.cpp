/*
 * Keeps the record databank of a destination folder, which holds the files and registration of
 * each installed component as "<component> <what>" entries. ReadRaw reads every entry once and
 * groups it under the upper-cased component name. Decode turns one group into a ComponentRecord
 * and throws RecordError for any entry it cannot parse; ReadRecords and ReadRecord are built on
 * these two. WriteRecord and ForgetRecord read the same groups first, so they write only changed
 * values and clear entries that would no longer fit, then pass everything to databank::SetEntries
 * in one call.
 */
#include "installer/core/record.h"

#include <charconv>
#include <cstring>
#include <algorithm>
#include <map>
#include <sstream>

#include "databank/databank.h"
#include "databank/text.h"
#include "installer/core/components.h"
#include "installer/core/copy.h"
#include "installer/core/paths.h"

namespace installer {
namespace {

// The record's file name, joined onto the destination folder by RecordName.
constexpr const char* kRecordFile = "Installed.Components";

// "Core.Component" and "Files" give "Core.Component Files", which is the form SplitKey takes apart
// again on reading.
std::string Key(const std::string& component, const std::string& what) { return component + ' ' + what; }
// FileKey("Core.Component", 3) gives "Core.Component File3".
std::string FileKey(const std::string& component, std::size_t n) { return Key(component, "File" + std::to_string(n)); }

template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
  // Takes a number only when from_chars uses up the whole text: "12" gives 12, while "12x", "", "
  // 12" or a value outside Number's range give nullopt; a minus sign passes only for a signed
  // Number.
  Number n{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A failed conversion (no digits, or out of range) sets error; the end check rejects trailing
  // text.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// "1734170000.123456789"
std::string TimeText(const FileStamp& stamp) {
  // Pads the nanoseconds to nine digits, so 1734170000 s and 5 ns give "1734170000.000000005";
  // ParseTime reads back only exactly nine digits after the dot.
  std::string nanoseconds = std::to_string(stamp.nanoseconds);
  return std::to_string(stamp.seconds) + '.' + std::string(9 - std::min<std::size_t>(9, nanoseconds.size()), '0') +
         nanoseconds;
}

std::optional<FileStamp> ParseTime(const std::string& text, std::uint64_t bytes) {
  const std::size_t dot = text.find('.');
  // "12.5" fails here because it has one digit after the dot, not nine; the seconds part is
  // signed, so a negative count passes.
  if (dot == std::string::npos || text.size() - dot - 1 != 9) return std::nullopt;
  const std::optional<std::int64_t> seconds = ParseNumber<std::int64_t>(text.substr(0, dot));
  const std::optional<std::uint32_t> nanoseconds = ParseNumber<std::uint32_t>(text.substr(dot + 1));
  if (!seconds || !nanoseconds) return std::nullopt;
  return FileStamp{bytes, *seconds, *nanoseconds};
}

// Writes "<source bytes> <source time> <copy time>"; the copy's byte count is not written because
// Decode gives the copy the file's own bytes. Both optionals are dereferenced, so the caller must
// have both set.
std::string StampsText(const RecordedFile& f) {
  return std::to_string(f.source->bytes) + ' ' + TimeText(*f.source) + ' ' + TimeText(*f.copy);
}

// The source's and the copy's stamps; the copy's length is the file's.
std::optional<std::pair<FileStamp, FileStamp>> ParseStamps(const std::string& text, std::uint64_t copy_bytes) {
  std::istringstream fields(text);
  std::string bytes, source, copy, rest;
  // Needs exactly three blank-separated fields: fewer, or any fourth field, give nullopt.
  if (!(fields >> bytes >> source >> copy) || (fields >> rest)) return std::nullopt;
  const std::optional<std::uint64_t> source_bytes = ParseNumber<std::uint64_t>(bytes);
  if (!source_bytes) return std::nullopt;
  // The source time gets the byte count from the first field; the copy time gets the file's
  // recorded bytes, which the caller passes in.
  const std::optional<FileStamp> a = ParseTime(source, *source_bytes), b = ParseTime(copy, copy_bytes);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// Each malformed entry in Decode ends here; ReadRecords catches the RecordError per component, and
// ReadRecord lets it through.
[[noreturn]] void Garbled(const std::string& destination, const std::string& key, const std::string& why) {
  throw RecordError("the record " + RecordName(destination) + " is damaged: the entry \"" + key + "\" " + why +
                    "; nothing was removed");
}

}  // namespace

std::string RecordName(const std::string& destination) {
  // An empty destination keeps the separator in front of the name.
  return JoinPath(destination.empty() ? "\\" : destination, kRecordFile);
}

namespace {

// The entries of one component as they stand in the record: by what they
// say ("FILES", "FILE3", "REGISTERED", ...; upper-cased, as keys are found
// without regard to case), the key as written and the value. The first
// entry of a key counts, as for Query.
struct RawComponent {
  std::string name;  // as its first entry spells it
  // Keyed by the upper-cased kind ("FILE3"); holds the key as it is spelt in the file, which
  // ForgetRecord clears, and the trimmed value.
  std::map<std::string, std::pair<std::string, std::string>> entries;
};

// "Core.Component File12" -> component "Core.Component", what "FILE12".
bool SplitKey(std::string_view key, std::string_view* component, std::string* what) {
  // The fixed words are tried first. Each word starts with a blank, so the component is whatever
  // comes before it, and "what" drops that blank.
  static const char* const kWords[] = {" FILES", " REGISTERED", " FUNCTION SERVER", " TITLE", " INPUT"};
  const std::string upper = databank::Upper(std::string(key));
  for (const char* word : kWords) {
    const std::size_t n = std::strlen(word);
    // The size must be greater than the word, so at least one character stands before it: " FILES"
    // alone matches nothing.
    if (upper.size() > n && upper.compare(upper.size() - n, n, word) == 0) {
      *component = key.substr(0, key.size() - n);
      *what = std::string(word + 1);
      return true;
    }
  }
  // Numbered kinds: strip the trailing digits. In "Core.Component File12", digits stops at the
  // '1', " FILE" ends just before it, and "what" becomes "FILE12". A key with leading zeros
  // ("File012") yields "FILE012", which Decode never looks up.
  std::size_t digits = upper.size();
  while (digits > 0 && upper[digits - 1] >= '0' && upper[digits - 1] <= '9') --digits;
  if (digits == upper.size()) return false;
  for (const std::string_view word : {std::string_view(" FILE"), std::string_view(" STAMP")}) {
    if (digits < word.size() || upper.compare(digits - word.size(), word.size(), word) != 0) continue;
    *component = key.substr(0, digits - word.size());
    *what = upper.substr(digits - word.size() + 1);
    return true;
  }
  return false;
}

std::map<std::string, RawComponent> ReadRaw(const std::string& destination) {
  std::map<std::string, RawComponent> raw;
  // Peeked: reading the record must not run the engine's first use, which
  // may write the locator (a check of an installation writes nothing).
  const std::string path = databank::PeekDatabankPath(RecordName(destination));
  databank::ReadEntries(path, [&](std::string_view key_part, std::string_view value_part) {
    const std::string_view key = databank::TrimView(key_part), value = databank::TrimView(value_part);
    std::string_view component;
    std::string what;
    // An entry with an empty value counts as absent, the same as the empty values that WriteRecord
    // and ForgetRecord write to clear entries. A key like " File1" yields an empty component and
    // is skipped as well.
    if (value.empty() || !SplitKey(key, &component, &what) || component.empty()) return;
    // Components that differ only in case share one group; the first spelling read becomes the
    // name.
    RawComponent& c = raw[databank::Upper(std::string(component))];
    if (c.name.empty()) c.name = std::string(component);
    c.entries.try_emplace(what, std::string(key), std::string(value));
  });
  return raw;
}

// Nothing when neither a count of files nor a number stands: what is left
// is the rest of a record that an interrupted write was removing.
std::optional<ComponentRecord> Decode(const std::string& destination, const RawComponent& raw,
                                      const std::string& component) {
  // Returns "" for a missing kind; since ReadRaw drops empty values, "" always means absent.
  const auto value = [&](const std::string& what) {
    const auto it = raw.entries.find(what);
    return it == raw.entries.end() ? std::string() : it->second.second;
  };
  ComponentRecord record;
  record.component = component;
  const std::string files_key = Key(component, "Files");
  const std::string files = value("FILES");
  const std::string serial = value("REGISTERED");
  // A missing Files counts as "0", so a component that is only registered decodes with no files.
  const std::optional<std::size_t> count = ParseNumber<std::size_t>(files.empty() ? "0" : files);
  // If File1 still stands when neither Files nor Registered does, only the count is lost, and that
  // is damage rather than the leftover of an interrupted removal.
  if (files.empty() && serial.empty()) {
    if (!value("FILE1").empty()) Garbled(destination, files_key, "is missing");
    return std::nullopt;
  }
  // Fails for text such as "two" or "-1", because the count is unsigned.
  if (!count) Garbled(destination, files_key, "holds \"" + files + "\", not a number of files");
  // Every File1 to File<count> must stand: with Files=2 and only File1 present, File2 is reported
  // missing.
  for (std::size_t n = 1; n <= *count; ++n) {
    const std::string key = FileKey(component, n);
    const std::string text = value("FILE" + std::to_string(n));
    if (text.empty()) Garbled(destination, key, "is missing");
    // "<bytes> <CRC> <target>": the target last, as it may hold blanks.
    const std::size_t first = text.find(' ');
    // The second blank is searched for after the first; with no first blank, both stay npos.
    const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second == std::string::npos) Garbled(destination, key, "is not \"<bytes> <CRC-32C> <target>\"");
    // For "1024 <crc> docs/a b.txt", bytes is "1024", the CRC text lies between the first two
    // blanks, and the target "docs/a b.txt" keeps its inner blank.
    const std::optional<std::uint64_t> bytes = ParseNumber<std::uint64_t>(text.substr(0, first));
    const std::optional<std::uint32_t> crc = ParseCrc(text.substr(first + 1, second - first - 1));
    std::string target = text.substr(second + 1);
    // A target that is empty or starts with a blank means the text ended at the second blank or
    // had two blanks in a row there.
    if (!bytes || !crc || target.empty() || target.front() == ' ')
      Garbled(destination, key, "is not \"<bytes> <CRC-32C> <target>\"");
    // The stamps start out empty and are filled only when the matching Stamp entry parses.
    RecordedFile& file = record.files.emplace_back(RecordedFile{std::move(target), *bytes, *crc, {}, {}});
    // A stamp that cannot be read only costs the next repair a copy.
    if (const std::optional<std::pair<FileStamp, FileStamp>> stamps =
            ParseStamps(value("STAMP" + std::to_string(n)), file.bytes)) {
      file.source = stamps->first;
      file.copy = stamps->second;
    }
  }
  // Only the entry right after the count is checked: Files=2 together with File3 is damage.
  if (!value("FILE" + std::to_string(*count + 1)).empty())
    Garbled(destination, files_key, "says " + files + " but more File entries follow");
  // A registration needs a serial of at least 1 (0 means not registered), plus a Function server
  // and a Title; Input may be empty.
  if (!serial.empty()) {
    const std::optional<std::int32_t> n = ParseNumber<std::int32_t>(serial);
    if (!n || *n < 1) Garbled(destination, Key(component, "Registered"), "holds \"" + serial + "\", not a number");
    record.serial = *n;
    record.function_server = value("FUNCTION SERVER");
    record.title = value("TITLE");
    record.input = value("INPUT");
    if (record.function_server.empty()) Garbled(destination, Key(component, "Function server"), "is missing");
    if (record.title.empty()) Garbled(destination, Key(component, "Title"), "is missing");
  }
  return record;
}

}  // namespace

// Reads the file once. Components come in the map's order of upper-cased names; leftovers that
// Decode drops are skipped, and damaged ones are kept with their name and the error text. Read
// failures from ReadRaw are not caught.
std::vector<RecordedComponent> ReadRecords(const std::string& destination) {
  std::vector<RecordedComponent> all;
  for (const auto& [folded, raw] : ReadRaw(destination)) {
    RecordedComponent entry;
    try {
      std::optional<ComponentRecord> decoded = Decode(destination, raw, raw.name);
      if (!decoded) continue;
      entry.record = std::move(*decoded);
    } catch (const RecordError& damaged) {
      // Uses the spelling the record itself uses, since Decode did not finish.
      entry.record.component = raw.name;
      entry.damage = damaged.what();
    }
    all.push_back(std::move(entry));
  }
  return all;
}

// Finds the component without regard to case, but Decode gets the caller's spelling, so
// record.component and any error text use that spelling. Unlike ReadRecords, a RecordError passes
// to the caller.
std::optional<ComponentRecord> ReadRecord(const std::string& destination, const std::string& component) {
  const std::map<std::string, RawComponent> raw = ReadRaw(destination);
  const auto it = raw.find(databank::Upper(component));
  if (it == raw.end()) return std::nullopt;
  return Decode(destination, it->second, component);
}

void WriteRecord(const std::string& destination, const ComponentRecord& record) {
  const std::string name = RecordName(destination);
  const std::string& c = record.component;
  // What stands for the component now, from one read: entries beyond the
  // new count would be read as part of it, and go.
  std::map<std::string, RawComponent> raw = ReadRaw(destination);
  // standing may be raw.end(); stands() checks for that before looking up the upper-cased kind.
  const auto standing = raw.find(databank::Upper(c));
  const auto stands = [&](const std::string& what) {
    return standing != raw.end() && standing->second.entries.count(databank::Upper(what));
  };
  std::vector<databank::EntryPair> entries;
  // An entry that holds the value already is left as it is: a repair that
  // changed nothing writes nothing.
  const auto put = [&](const std::string& what, const std::string& value) {
    if (stands(what) && standing->second.entries.at(databank::Upper(what)).second == value) return;
    entries.push_back({Key(c, what), value});
  };
  // Files are numbered from 1, and each FileN value is "<bytes> <CRC> <target>", which is what
  // Decode parses.
  for (std::size_t n = 0; n < record.files.size(); ++n) {
    const RecordedFile& f = record.files[n];
    put("File" + std::to_string(n + 1), std::to_string(f.bytes) + ' ' + CrcText(f.crc) + ' ' + f.target);
    if (f.source && f.copy) {
      FileStamp copy = *f.copy;
      copy.bytes = f.bytes;
      // The stamp text is built from a RecordedFile with the file's target, size and CRC plus both
      // stamps.
      put("Stamp" + std::to_string(n + 1), StampsText(RecordedFile{f.target, f.bytes, f.crc, f.source, copy}));
    } else if (stands("STAMP" + std::to_string(n + 1))) {
      entries.push_back({Key(c, "Stamp" + std::to_string(n + 1)), {}});
    }
  }
  // Clears File entries past the new count, stopping at the first gap. With 5 standing and 3
  // written, File4 and File5 are cleared; otherwise Decode would report File4 as damage ("more
  // File entries follow").
  for (std::size_t n = record.files.size() + 1; stands("FILE" + std::to_string(n)); ++n)
    entries.push_back({FileKey(c, n), {}});
  // Stamp entries past the new count are cleared the same way, up to the first gap.
  for (std::size_t n = record.files.size() + 1; stands("STAMP" + std::to_string(n)); ++n)
    entries.push_back({Key(c, "Stamp" + std::to_string(n)), {}});
  put("Files", std::to_string(record.files.size()));
  // Registration is written only when serial is above 0. Otherwise each of the four entries that
  // stands is cleared, and so is a registered field whose value is empty, such as an empty Input.
  const bool registered = record.serial > 0;
  const std::pair<const char*, std::string> fields[] = {{"Registered", std::to_string(record.serial)},
                                                        {"Function server", record.function_server},
                                                        {"Title", record.title},
                                                        {"Input", record.input}};
  for (const auto& [what, value] : fields) {
    if (registered && !value.empty())
      put(what, value);
    else if (stands(what))
      entries.push_back({Key(c, what), {}});
  }
  // One write: an append when every entry is new, else one rewrite, so that
  // a crash leaves the record as it was or as it is now.
  databank::SetEntries(name, entries);
}

// Clears each stored entry under the key spelt as in the file; nothing is written when the
// component has no entries.
void ForgetRecord(const std::string& destination, const std::string& component) {
  const std::map<std::string, RawComponent> raw = ReadRaw(destination);
  const auto standing = raw.find(databank::Upper(component));
  if (standing == raw.end()) return;
  std::vector<databank::EntryPair> entries;
  for (const auto& [what, entry] : standing->second.entries) entries.push_back({entry.first, {}});
  databank::SetEntries(RecordName(destination), entries);
}

// Matches the component names against `wanted` using FindComponent, then returns the first entry
// with exactly the name it found. The pointer points into `all` and stays valid only while `all`
// is unchanged.
const RecordedComponent* FindRecorded(const std::vector<RecordedComponent>& all, std::string_view wanted) {
  std::vector<std::string> names;
  for (const RecordedComponent& c : all) names.push_back(c.record.component);
  const std::string found = FindComponent(names, wanted);
  for (const RecordedComponent& c : all)
    if (!found.empty() && c.record.component == found) return &c;
  return nullptr;
}

}  // namespace installer
