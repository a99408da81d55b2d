#include "installer/core/uninstall.h"

#include <exception>
#include <optional>

#include "databank/databank.h"
#include "installer/core/copy.h"
#include "installer/core/copy_target.h"
#include "installer/core/descriptor_keys.h"
#include "installer/core/problems.h"
#include "installer/core/record.h"
#include "installer/core/registration.h"
#include "platform/platform.h"

namespace installer {
namespace {

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// Why `target` is no place under `destination` that an installation could
// have copied to; "" when it is one.
std::string WhyNotInside(const std::string& destination, const std::string& target) {
  if (target.size() <= destination.size() || target.compare(0, destination.size(), destination) != 0)
    return "it lies outside the destination " + destination;
  const std::string rest = target.substr(destination.size());
  if (const std::string why = WhyOutside(destination, rest); !why.empty()) return why;
  return {};
}

void RemoveFiles(const ComponentRecord& record, bool dry_run, UninstallReport& report) {
  for (const RecordedFile& file : record.files) {
    try {
      const platform::FileInfo info = platform::Stat(file.target);
      if (!info.exists) {
        report.done.push_back("already gone: " + file.target);
        continue;
      }
      const CopiedFile now = info.regular ? ChecksumFile(file.target) : CopiedFile{~file.bytes, 0};
      if (now.bytes != file.bytes || now.crc != file.crc) {
        report.kept.push_back(file.target);
        continue;
      }
      if (!dry_run) platform::Remove(file.target);
      report.done.push_back((dry_run ? "would remove " : "removed ") + file.target);
    } catch (const std::exception& failure) {
      report.failures.push_back("could not remove " + file.target + ": " + CauseText(failure));
    }
  }
}

void RemoveRegistrationOf(const ComponentRecord& record, bool dry_run, UninstallReport& report) {
  const std::string& databank = record.function_server;
  try {
    databank::DatabankLock lock(databank);
    const std::int32_t n = FindRegistration(databank, record.title, record.input);
    if (n == 0) {
      report.done.push_back("its registration " + Quoted(record.title) + " no longer stands in " + databank);
      return;
    }
    const std::int32_t last = databank::NextSerial(databank, keys::kName) - 1;
    std::string moved = n < last ? " (number " + std::to_string(last) + " moves into it)" : "";
    if (!dry_run) RemoveRegistration(databank, n);
    report.done.push_back((dry_run ? "would remove its registration as " : "removed its registration as ") +
                          std::to_string(n) + " from " + databank + moved);
  } catch (const std::exception& failure) {
    report.failures.push_back("its registration in " + databank + " could not be removed: " + CauseText(failure));
  }
}

}  // namespace

UninstallReport Uninstall(const std::string& destination, const std::string& wanted, bool dry_run) {
  UninstallReport report;
  std::optional<ComponentRecord> record;
  try {
    record = ReadRecord(destination, wanted);
    // Keys are found without regard to case, so "core" finds "Core.Component".
    if (!record) record = ReadRecord(destination, wanted + keys::kDescriptorExtension);
  } catch (const RecordError& damaged) {
    report.failures.push_back(damaged.what());
    return report;
  } catch (const std::exception& failure) {
    report.failures.push_back("the record " + RecordName(destination) + " could not be read: " + CauseText(failure));
    return report;
  }
  if (!record) {
    report.failures.push_back(Quoted(wanted) + " is not recorded as installed in " + RecordName(destination));
    return report;
  }
  // A record edited by hand must not make the uninstall remove what no
  // installation copied: every entry is checked before the first removal.
  for (std::size_t n = 0; n < record->files.size(); ++n)
    if (const std::string why = WhyNotInside(destination, record->files[n].target); !why.empty()) {
      report.failures.push_back("the record " + RecordName(destination) + " is damaged: the entry \"" +
                                record->component + " File" + std::to_string(n + 1) + "\" names " +
                                record->files[n].target + ", but " + why + "; nothing was removed");
      return report;
    }

  RemoveFiles(*record, dry_run, report);
  if (record->serial != 0) RemoveRegistrationOf(*record, dry_run, report);
  if (dry_run || !report.failures.empty()) return report;
  try {
    ForgetRecord(destination, record->component);
  } catch (const std::exception& failure) {
    report.failures.push_back("the record " + RecordName(destination) + " could not be updated: " + CauseText(failure));
  }
  return report;
}

}  // namespace installer
