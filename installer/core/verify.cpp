/*
 * Checks an installation against its record without writing anything. VerifyInstallation reads the
 * whole record once and hands each component to Check. Check refuses a damaged component with a
 * single BadRecord problem. Otherwise it measures every file with CheckFile and, when a
 * registration is recorded, looks it up with CheckRegistration, turning each condition other than
 * Intact into a Problem. One Links cache is shared by all components of a check, so each folder's
 * real path is resolved once. VerdictOf and DescribeVerification only read the finished
 * Verification.
 */
#include "installer/core/verify.h"

#include <exception>
#include <map>

#include "databank/databank.h"
#include "databank/text.h"
#include "installer/core/copy.h"
#include "installer/core/descriptor_keys.h"
#include "installer/core/paths.h"
#include "installer/core/registration.h"
#include "platform/platform.h"

namespace installer {
namespace {

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// Joins a count to the singular or plural word: Count(1, "file", "files") gives "1 file", Count(0,
// ...) gives "0 files". DescribeVerification passes words with a trailing space, so "2 files " +
// "changed" reads "2 files changed".
std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// Whether the file at `path` is a link itself (a folder link on its way is
// no change: the destination may hold one). The real path of each folder is
// taken once.
class Links {
 public:
  // Resolves the folder's real path once and joins the file's own name to it. If resolving the
  // whole path still gives something else, the last part itself is a link. A link among the
  // folders is resolved alike on both sides, so it does not count.
  bool IsLink(const std::string& path) {
    const auto [folder, name] = platform::SplitLast(path);
    auto [it, fresh] = folders_.try_emplace(folder);
    if (fresh) it->second = platform::RealPath(folder);
    const std::string place = JoinPath(it->second, name);
    return !SamePath(platform::RealPath(place), place);
  }

 private:
  std::map<std::string, std::string> folders_;
};

// The checks run from cheapest to dearest: absence first, then kind (not a regular file, or a
// link), which is Changed without reading a byte, then the content. Any exception from Stat, the
// link test or the checksum makes the file Unreadable, and its cause names the target.
VerifiedFile CheckFile(const RecordedFile& recorded, Links& links) {
  VerifiedFile v;
  v.recorded = recorded;
  try {
    const platform::FileInfo info = platform::Stat(recorded.target);
    if (!info.exists) {
      v.condition = Condition::Missing;
      return v;
    }
    // A repair puts an ordinary file in place of a link or anything else,
    // so such a target is a change even where the bytes behind it agree.
    if (!info.regular || links.IsLink(recorded.target)) {
      v.condition = Condition::Changed;
      v.cause = info.regular ? "it is a link now" : "it is no ordinary file";
      return v;
    }
    const CopiedFile now = ChecksumFile(recorded.target);
    v.measured = true;
    v.bytes = now.bytes;
    v.crc = now.crc;
    // Length is compared before the CRC, so a file of another length always reports its length:
    // 1200 bytes against a recorded 1024 gives "it holds 1200 bytes, the record says 1024".
    if (now.bytes != recorded.bytes) {
      v.condition = Condition::Changed;
      v.cause = "it holds " + Count(now.bytes, "byte", "bytes") + ", the record says " + std::to_string(recorded.bytes);
    } else if (now.crc != recorded.crc) {
      v.condition = Condition::Changed;
      v.cause = "its CRC-32C is " + CrcText(now.crc) + ", the record says " + CrcText(recorded.crc);
    }
  } catch (const std::exception& failure) {
    v.condition = Condition::Unreadable;
    v.cause = CauseText(failure, recorded.target);
  }
  return v;
}

// The recorded identity is copied in before anything can fail, so even an Unreadable result names
// its databank, title, input and recorded number.
VerifiedRegistration CheckRegistration(const ComponentRecord& record) {
  VerifiedRegistration v;
  v.databank = record.function_server;
  v.title = record.title;
  v.input = record.input;
  v.recorded_number = record.serial;
  try {
    // Peeked, not resolved: the engine's first use may write the locator.
    const std::string path = databank::PeekDatabankPath(record.function_server);
    if (!databank::DatabankExists(path)) {
      v.condition = Condition::Missing;
      v.cause = "the function-server databank does not exist or cannot be reached (" + path + ")";
      return v;
    }
    const FunctionServer server = ReadFunctionServer(path);
    // FindRegistration gives the number of the member bearing the recorded Name and Input, or 0
    // when none does. Such a member is intact wherever it stands, unless its Enabled entry is
    // empty.
    if (const std::int32_t n = FindRegistration(server, record.title, record.input); n != 0) {
      v.number = n;
      if (server.members.at(n).enabled.empty()) {
        v.condition = Condition::Changed;
        v.cause = keys::Numbered(keys::kEnabled, n) + " is missing";
      }
      return v;
    }
    // Not standing as registered: edited by hand where one of its two
    // values still stands (at its own number first), else gone.
    const auto own = server.members.find(record.serial);
    const bool stands = own != server.members.end();
    // This catches a Name changed while the Input is still as recorded, and only at the recorded
    // number. An empty recorded Input is excluded, or it would match any member there that lacks
    // an Input.
    if (stands && own->second.name != record.title && !record.input.empty() && own->second.input == record.input) {
      v.number = record.serial;
      v.condition = Condition::Changed;
      v.cause = keys::Numbered(keys::kName, record.serial) + " is " + Quoted(own->second.name) +
                ", the record says " + Quoted(record.title);
      return v;
    }
    // This catches an Input changed while the Name is still as recorded. The member at the
    // recorded number is preferred; otherwise the first member the loop meets with that Name is
    // taken.
    std::int32_t named = stands && own->second.name == record.title ? record.serial : 0;
    for (const auto& [n, member] : server.members)
      if (named == 0 && member.name == record.title) named = n;
    if (named != 0) {
      const std::string& input = server.members.at(named).input;
      v.number = named;
      v.condition = Condition::Changed;
      v.cause = keys::Numbered(keys::kInput, named) +
                (input.empty() ? std::string(" is missing")
                               : " is " + Quoted(input) + ", the record says " + Quoted(record.input));
      return v;
    }
    // Neither value stands anywhere, so `number` stays 0 and Check reports the recorded number
    // instead.
    v.condition = Condition::Missing;
  } catch (const std::exception& failure) {
    v.condition = Condition::Unreadable;
    v.cause = CauseText(failure);
  }
  return v;
}

// A recorded file that lies outside the destination is no file an
// installation there copied: the record was edited by hand.
std::string OutsideDamage(const std::string& destination, const std::string& record_name,
                          const ComponentRecord& record) {
  // Stops at the first entry outside the destination. Entries are counted from 1 in the message,
  // so files[0] is named "<component> File1". The result is empty when every entry lies inside.
  for (std::size_t n = 0; n < record.files.size(); ++n)
    if (!PathBelow(destination, record.files[n].target))
      return "the record " + record_name + " is damaged: the entry \"" + record.component + " File" +
             std::to_string(n + 1) + "\" names " + record.files[n].target + ", which lies outside the destination " +
             destination;
  return {};
}

// The component is appended first, so even a damaged one appears in `components`. Damage found by
// the record reader takes precedence over the outside test. Either way, nothing of the component
// is checked and one BadRecord problem is added.
void Check(const std::string& destination, const std::string& record_name, const RecordedComponent& recorded,
           Links& links, Verification& result) {
  VerifiedComponent& component = result.components.emplace_back();
  const ComponentRecord& record = recorded.record;
  component.name = record.component;
  component.damage = recorded.damage.empty() ? OutsideDamage(destination, record_name, record) : recorded.damage;
  if (!component.damage.empty()) {
    result.problems.push_back({ProblemKind::BadRecord, component.name, {}, record_name, component.damage});
    return;
  }
  for (const RecordedFile& file : record.files) {
    VerifiedFile& v = component.files.emplace_back(CheckFile(file, links));
    switch (v.condition) {
      case Condition::Intact:
        break;
      case Condition::Missing:
        result.problems.push_back({ProblemKind::FileMissing, component.name, {}, file.target, {}});
        break;
      case Condition::Changed:
        result.problems.push_back({ProblemKind::FileChanged, component.name, {}, file.target, v.cause});
        break;
      case Condition::Unreadable:
        result.problems.push_back({ProblemKind::NotVerified, component.name, {}, file.target, v.cause});
        break;
    }
  }
  if (record.serial == 0) return;
  component.registered = true;
  component.registration = CheckRegistration(record);
  const VerifiedRegistration& v = component.registration;
  // A Missing registration has number 0, so its problem carries the recorded number; any other
  // condition carries the number where it was found.
  const std::int32_t number = v.number != 0 ? v.number : v.recorded_number;
  switch (v.condition) {
    case Condition::Intact:
      break;
    case Condition::Missing:
      result.problems.push_back(
          {ProblemKind::RegistrationMissing, component.name, v.title, v.databank, v.cause, number});
      break;
    case Condition::Changed:
      result.problems.push_back(
          {ProblemKind::RegistrationChanged, component.name, v.title, v.databank, v.cause, number});
      break;
    case Condition::Unreadable:
      result.problems.push_back({ProblemKind::NotVerified, component.name, v.title, v.databank, v.cause, number});
      break;
  }
}

}  // namespace

// An unreadable record ends the check at once with a single BadRecord problem and no components,
// which VerdictOf turns into Unusable. With no names given, every recorded component is checked in
// record order.
Verification VerifyInstallation(const std::string& destination, const std::vector<std::string>& components) {
  Verification result;
  result.record = RecordName(destination);
  std::vector<RecordedComponent> all;
  try {
    all = ReadRecords(destination);
  } catch (const std::exception& failure) {
    result.record_unreadable = true;
    result.problems.push_back({ProblemKind::BadRecord, {}, {}, result.record,
                               "the record " + result.record + " could not be read: " + CauseText(failure)});
    return result;
  }
  Links links;
  if (components.empty()) {
    for (const RecordedComponent& c : all) Check(destination, result.record, c, links, result);
    return result;
  }
  // Named components are deduplicated by the record entry they resolve to, so naming one twice, in
  // either spelling, checks it once. Names that are not recorded are not deduplicated: each gives
  // its own NotInstalled entry.
  std::vector<const RecordedComponent*> done;  // "A" and "a.Component" name one component
  for (const std::string& wanted : components) {
    const RecordedComponent* found = FindRecorded(all, wanted);
    if (!found) {
      VerifiedComponent& missing = result.components.emplace_back();
      missing.name = wanted;
      missing.recorded = false;
      result.problems.push_back({ProblemKind::NotInstalled, wanted, {}, result.record, {}});
      continue;
    }
    bool twice = false;
    for (const RecordedComponent* c : done) twice = twice || c == found;
    if (twice) continue;
    done.push_back(found);
    Check(destination, result.record, *found, links, result);
  }
  return result;
}

// Unusable wins over everything: an unreadable record, or damage in any component checked. An
// empty component list counts as not intact, since nothing was vouched for.
Verdict VerdictOf(const Verification& verification) {
  if (verification.record_unreadable) return Verdict::Unusable;
  for (const VerifiedComponent& c : verification.components)
    if (!c.damage.empty()) return Verdict::Unusable;
  if (!verification.problems.empty() || verification.components.empty()) return Verdict::NotIntact;
  return Verdict::Intact;
}

// Components that are not recorded or are damaged are counted apart and left out of the scope, so
// the scope covers only what was actually checked.
std::string DescribeVerification(const Verification& verification) {
  if (verification.record_unreadable)
    return "The record " + verification.record + " could not be read: nothing was checked.";
  if (verification.components.empty()) return "Nothing is recorded as installed in " + verification.record + ".";
  std::size_t checked = 0, files = 0, registrations = 0, not_recorded = 0, damaged = 0;
  std::map<Condition, std::size_t> file_conditions, registration_conditions;
  for (const VerifiedComponent& c : verification.components) {
    if (!c.recorded) {
      ++not_recorded;
      continue;
    }
    if (!c.damage.empty()) {
      ++damaged;
      continue;
    }
    ++checked;
    files += c.files.size();
    for (const VerifiedFile& f : c.files) ++file_conditions[f.condition];
    if (c.registered) {
      ++registrations;
      ++registration_conditions[c.registration.condition];
    }
  }
  const std::string scope = Count(files, "file", "files") + " and " +
                            Count(registrations, "registration", "registrations") + " of " +
                            Count(checked, "component", "components");
  if (VerdictOf(verification) == Verdict::Intact) return "The installation is intact: " + scope + ", as recorded.";
  std::string parts;
  const auto add = [&](std::size_t n, const std::string& text) {
    if (n != 0) parts += (parts.empty() ? "" : ", ") + text;
  };
  // The parts come in a fixed order: files missing, changed and unreadable, then registrations in
  // the same order, then unrecorded and damaged components; counts of 0 are skipped. For example,
  // 1 missing and 2 changed files give "The installation is not intact: 1 file missing, 2 files
  // changed (checked: ...)."
  const std::pair<Condition, const char*> conditions[] = {
      {Condition::Missing, "missing"}, {Condition::Changed, "changed"}, {Condition::Unreadable, "unreadable"}};
  for (const auto& [condition, word] : conditions)
    add(file_conditions[condition], Count(file_conditions[condition], "file ", "files ") + word);
  for (const auto& [condition, word] : conditions)
    add(registration_conditions[condition],
        Count(registration_conditions[condition], "registration ", "registrations ") + word);
  add(not_recorded, Count(not_recorded, "component", "components") + " not recorded");
  add(damaged, Count(damaged, "component", "components") + " with a damaged record");
  return "The installation is not intact: " + parts + " (checked: " + scope + ").";
}

}  // namespace installer
