#include "installer/core/uninstall.h"

#include <exception>
#include <map>
#include <optional>
#include <set>

#include "databank/databank.h"
#include "installer/core/copy.h"
#include "installer/core/own_files.h"
#include "installer/core/paths.h"
#include "installer/core/problems.h"
#include "installer/core/record.h"
#include "installer/core/registration.h"
#include "platform/platform.h"

namespace installer {
namespace {

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// A failed step: its line, and the same as data.
void Fail(UninstallReport& report, std::string line, Problem problem) {
  report.failures.push_back(std::move(line));
  report.problems.push_back(std::move(problem));
}

// Where recorded files really lie, with every link followed: a folder of
// the destination replaced by a link after the installation must not lead
// the uninstall out of the destination. A folder that no longer exists is
// placed by the nearest one above it that does.
class RealPlaces {
 public:
  // The real path of `path`'s folder and its name; nullopt when no folder
  // on its way can be resolved.
  std::optional<std::string> Of(const std::string& path) {
    auto [folder, name] = platform::SplitLast(path);
    if (folder.empty() || name.empty() || name == "." || name == "..") return std::nullopt;
    auto [it, fresh] = folders_.try_emplace(folder);
    if (fresh) {
      try {
        it->second = platform::RealPath(folder);
      } catch (const platform::Error& e) {
        if (e.kind() == platform::ErrorKind::NotFound && folder != path) it->second = Of(folder);
      }
    }
    if (!it->second) return std::nullopt;
    return JoinPath(*it->second, name);
  }

 private:
  std::map<std::string, std::optional<std::string>> folders_;
};

// Why `target` is no place under `destination` (really `real_destination`)
// that an installation could have copied to; "" when it is one.
std::string WhyNotInside(const std::string& destination, const std::string& real_destination,
                         const std::string& target, RealPlaces& places) {
  const std::optional<std::string> real = places.Of(target);
  if (!real) return "where it lies cannot be told";
  if (!PathBelow(real_destination, *real))
    return "it lies outside the destination " + destination + " (in " + platform::SplitLast(*real).first + ")";
  return {};
}

// What the other components of the record still stand on: the files they
// installed (by PathKey) and their registrations.
struct Claims {
  std::map<std::string, std::string> files;  // PathKey of the target -> the component that claims it
  std::vector<const ComponentRecord*> registered;
};

// Removes the files by where they really lie (checked before), so that no
// link on the recorded path is followed; a file that is a link itself now is
// not the file that was copied, and stays.
void RemoveFiles(const ComponentRecord& record, const Claims& others, RealPlaces& places, bool dry_run,
                 UninstallReport& report) {
  std::set<std::string> seen;
  for (const RecordedFile& file : record.files) {
    const std::string key = PathKey(file.target);
    if (!seen.insert(key).second) continue;  // two of its files on one target: handled once
    UninstalledFile& outcome = report.files.emplace_back();
    outcome.target = file.target;
    outcome.bytes = file.bytes;
    outcome.crc = file.crc;
    if (const auto claim = others.files.find(key); claim != others.files.end()) {
      report.done.push_back("left in place for " + claim->second + ", which installed it too: " + file.target);
      outcome.state = UninstalledFile::State::Shared;
      outcome.cause = claim->second;
      continue;
    }
    try {
      const std::string real = places.Of(file.target).value_or(file.target);
      const platform::FileInfo info = platform::Stat(real);
      if (!info.exists) {
        report.done.push_back("already gone: " + file.target);
        outcome.state = UninstalledFile::State::Gone;
        continue;
      }
      const bool link = !SamePath(platform::RealPath(real), real);
      CopiedFile now;
      if (info.regular && !link)
        now = ChecksumFile(real);
      else
        now.bytes = ~file.bytes;
      if (now.bytes != file.bytes || now.crc != file.crc) {
        report.kept.push_back(file.target);
        outcome.state = UninstalledFile::State::Kept;
        outcome.cause = link ? "it is a link now" : "it changed since it was installed";
        continue;
      }
      if (!dry_run) {
        platform::MakeReplaceable(real);  // a read-only file goes as any other
        platform::Remove(real);
      }
      report.done.push_back((dry_run ? "would remove " : "removed ") + file.target);
    } catch (const std::exception& failure) {
      outcome.state = UninstalledFile::State::Failed;
      outcome.cause = CauseText(failure);
      Fail(report, "could not remove " + file.target + ": " + outcome.cause,
           {ProblemKind::NotRemoved, record.component, {}, file.target, outcome.cause});
    }
  }
}

void RemoveRegistrationOf(const ComponentRecord& record, const Claims& others, bool dry_run,
                          UninstallReport& report) {
  const std::string& databank = record.function_server;
  UninstalledRegistration& outcome = report.registration;
  const auto fail = [&](std::string line, std::string cause) {
    outcome.state = UninstalledRegistration::State::Failed;
    outcome.cause = cause;
    Fail(report, std::move(line),
         {ProblemKind::NotRemoved, record.component, record.title, databank, std::move(cause), record.serial});
  };
  for (const ComponentRecord* other : others.registered)
    if (other->title == record.title && other->input == record.input && SamePath(other->function_server, databank)) {
      report.done.push_back("its registration " + Quoted(record.title) + " stays in " + databank + " for " +
                            other->component + ", which stands on it too");
      outcome.state = UninstalledRegistration::State::Shared;
      outcome.cause = other->component;
      return;
    }
  try {
    databank::DatabankLock lock(databank);
    // A databank that cannot be reached now (a share offline) is no proof
    // that the registration is gone: the record keeps it for a later try.
    const std::string path = databank::ResolveDatabankPath(databank);
    if (!databank::DatabankExists(path)) {
      const std::string cause = "the function-server databank does not exist or cannot be reached (" + path + ")";
      fail("its registration in " + databank + " could not be removed: " + cause, cause);
      return;
    }
    const FunctionServer server = ReadFunctionServer(path);
    const std::int32_t n = FindRegistration(server, record.title, record.input);
    if (n == 0) {
      report.done.push_back("its registration " + Quoted(record.title) + " no longer stands in " + databank);
      outcome.state = UninstalledRegistration::State::Gone;
      return;
    }
    const std::int32_t last = server.next - 1;
    std::string moved = n < last ? " (number " + std::to_string(last) + " moves into it)" : "";
    if (!dry_run) RemoveRegistration(databank, server, n);
    report.done.push_back((dry_run ? "would remove its registration as " : "removed its registration as ") +
                          std::to_string(n) + " from " + databank + moved);
    outcome.state = UninstalledRegistration::State::Removed;
    outcome.number = n;
  } catch (const std::exception& failure) {
    const std::string cause = CauseText(failure);
    fail("its registration in " + databank + " could not be removed: " + cause, cause);
  }
}

// Every file the record lists must lie inside the destination, where it
// really lies, and be none of the installer's own files: a record edited by
// hand, or a link planted since the installation, must not make the
// uninstall remove what no installation copied. The refusal, or "" when
// every entry passes.
std::string WhyRefused(const std::string& destination, const ComponentRecord& record, RealPlaces& places) {
  const std::string record_name = RecordName(destination);
  std::string real_destination;
  try {
    real_destination = platform::RealPath(destination);
  } catch (const std::exception& failure) {
    return "the destination " + destination + " cannot be found: " + CauseText(failure);
  }
  OwnFiles own;
  own.Add(databank::PeekDatabankPath(record_name), "the record of the installation");
  if (record.serial != 0) own.Add(databank::PeekDatabankPath(record.function_server), "the function-server databank");
  for (std::size_t n = 0; n < record.files.size(); ++n) {
    const std::string& target = record.files[n].target;
    std::string why = WhyNotInside(destination, real_destination, target, places);
    if (why.empty())
      if (const std::string what = own.WhatIs(target); !what.empty()) why = "that is " + what;
    if (!why.empty())
      return "the record " + record_name + " is damaged: the entry \"" + record.component + " File" +
             std::to_string(n + 1) + "\" names " + target + ", but " + why + "; nothing was removed";
  }
  return {};
}

// What the other recorded components stand on: a file or a registration
// of theirs stays, and the last component to go removes it.
Claims ClaimsOfOthers(const std::vector<RecordedComponent>& all, const RecordedComponent& leaving) {
  Claims others;
  for (const RecordedComponent& c : all) {
    if (&c == &leaving || !c.damage.empty()) continue;
    for (const RecordedFile& f : c.record.files) others.files.try_emplace(PathKey(f.target), c.record.component);
    if (c.record.serial != 0) others.registered.push_back(&c.record);
  }
  return others;
}

// A function-server databank that cannot be reached now (a share offline)
// is no proof that the registration is gone: the cause, when it cannot.
std::string WhyUnreachable(const ComponentRecord& record) {
  if (record.serial == 0) return {};
  const std::string path = databank::PeekDatabankPath(record.function_server);
  if (databank::DatabankExists(path)) return {};
  return "the function-server databank does not exist or cannot be reached (" + path + "); nothing was removed";
}

}  // namespace

UninstallReport Uninstall(const std::string& destination, const std::string& wanted, bool dry_run) {
  UninstallReport report;
  report.component = wanted;
  std::vector<RecordedComponent> all;
  const std::string record_name = RecordName(destination);
  try {
    all = ReadRecords(destination);
  } catch (const std::exception& failure) {
    const std::string line = "the record " + record_name + " could not be read: " + CauseText(failure);
    Fail(report, line, {ProblemKind::BadRecord, {}, {}, record_name, line});
    return report;
  }
  const RecordedComponent* found = FindRecorded(all, wanted);
  if (!found) {
    Fail(report, Quoted(wanted) + " is not recorded as installed in " + record_name,
         {ProblemKind::NotInstalled, wanted, {}, record_name, {}});
    return report;
  }
  report.component = found->record.component;
  if (!found->damage.empty()) {
    Fail(report, found->damage, {ProblemKind::BadRecord, report.component, {}, record_name, found->damage});
    return report;
  }
  const ComponentRecord& record = found->record;
  if (record.serial != 0) {
    report.registration.databank = record.function_server;
    report.registration.title = record.title;
    report.registration.input = record.input;
    report.registration.number = record.serial;
  }
  // Refused before the first removal, so nothing is removed by half.
  RealPlaces places;
  if (const std::string line = WhyRefused(destination, record, places); !line.empty()) {
    Fail(report, line, {ProblemKind::BadRecord, record.component, {}, record_name, line});
    return report;
  }
  // The record keeps the component for a later try.
  if (const std::string cause = WhyUnreachable(record); !cause.empty()) {
    Fail(report, "its registration in " + record.function_server + " cannot be removed: " + cause,
         {ProblemKind::NotRemoved, record.component, record.title, record.function_server, cause, record.serial});
    report.registration.state = UninstalledRegistration::State::Failed;
    report.registration.cause = cause;
    return report;
  }
  const Claims others = ClaimsOfOthers(all, *found);
  RemoveFiles(record, others, places, dry_run, report);
  if (record.serial != 0) RemoveRegistrationOf(record, others, dry_run, report);
  if (dry_run || !report.failures.empty()) return report;
  try {
    ForgetRecord(destination, record.component);
  } catch (const std::exception& failure) {
    const std::string cause = CauseText(failure);
    Fail(report, "the record " + record_name + " could not be updated: " + cause,
         {ProblemKind::RecordNotUpdated, record.component, {}, record_name, cause});
  }
  return report;
}

}  // namespace installer
