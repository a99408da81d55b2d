#include "installer/core/check.h"

#include <exception>
#include <map>
#include <optional>

#include "databank/databank.h"
#include "databank/text.h"
#include "installer/core/components.h"
#include "installer/core/paths.h"
#include "installer/core/plan.h"
#include "installer/core/record.h"
#include "platform/platform.h"

namespace installer {
namespace {

std::string Megabytes(std::uintmax_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

// The room of every file system that a target folder lies on: a small
// mount inside the destination runs full before the destination does.
void CheckRoom(const std::vector<PlannedCopy>& copies, const std::string& destination, std::vector<Problem>& problems) {
  struct Volume {
    std::string folder;  // the first target folder on it
    std::uint64_t free = 0, needed = 0;
  };
  std::map<std::uint64_t, Volume> volumes;
  std::map<std::string, std::optional<platform::Room>> rooms;  // by target folder text
  for (const PlannedCopy& copy : copies) {
    const std::string folder = platform::SplitLast(copy.target).first;
    auto [it, fresh] = rooms.try_emplace(folder);
    if (fresh) {
      try {
        it->second = platform::RoomOf(platform::RealPath(folder));
      } catch (const std::exception&) {
        // The system cannot tell: that file system is not counted.
      }
    }
    if (!it->second) continue;
    Volume& volume = volumes.try_emplace(it->second->volume, Volume{folder, it->second->free, 0}).first->second;
    volume.needed += copy.size;
  }
  for (const auto& [id, volume] : volumes) {
    if (volume.needed <= volume.free) continue;
    const std::string where = volumes.size() == 1 ? destination : volume.folder;
    problems.push_back({ProblemKind::NoRoom, {}, {}, where,
                        "the files take " + Megabytes(volume.needed) + ", " + Megabytes(volume.free) + " are free"});
  }
}

// The record must go into the destination and be writable there, or what
// the run copies could never be uninstalled: proven by opening the record
// for writing, or by creating a file beside it where it does not exist yet.
std::string WhyNoRecord(const std::string& destination) {
  const std::string record = databank::PeekDatabankPath(RecordName(destination));
  try {
    const std::string folder = platform::RealPath(destination);
    if (!SamePath(platform::RealPath(platform::SplitLast(record).first), folder))
      return "it would lie in " + platform::SplitLast(record).first + ", not in the destination (give the "
             "destination as a full path: C:\\OXU)";
    const platform::FileInfo info = platform::Stat(record);
    if (info.exists) {
      if (!info.regular || info.hidden) return record + " is no ordinary file";
      platform::FileGuard writable(platform::Open(record, platform::OpenMode::ReadWrite));
      return {};
    }
    for (int n = 0;; ++n) {
      const std::string probe = JoinPath(platform::SplitLast(record).first, ".oxu-probe-" +
                                                                           std::to_string(platform::ProcessId()) +
                                                                           "-" + std::to_string(n) + ".tmp");
      try {
        platform::Close(platform::Open(probe, platform::OpenMode::CreateNew));
      } catch (const platform::Error& e) {
        if (e.kind() == platform::ErrorKind::AlreadyExists && n < 100) continue;
        throw;
      }
      platform::Remove(probe);
      return {};
    }
  } catch (const std::exception& failure) {
    return CauseText(failure);
  }
}

// Windows holds one of two files whose names differ only in case.
void CheckNameTwins(const std::vector<std::string>& components, const std::string& source,
                    std::vector<Problem>& problems) {
  std::vector<std::string> all;
  try {
    all = platform::List(JoinPath(source, "*.Component"));
  } catch (const std::exception&) {
    return;  // the plan has said what cannot be read
  }
  std::map<std::string, std::vector<std::string>> by_folded;
  for (const std::string& name : all) by_folded[databank::Upper(name)].push_back(name);
  for (const std::string& chosen : components) {
    const auto it = by_folded.find(databank::Upper(chosen));
    if (it == by_folded.end() || it->second.size() < 2) continue;
    for (const std::string& twin : it->second)
      if (twin != chosen) problems.push_back({ProblemKind::NameTwin, chosen, twin, source, {}});
  }
}

}  // namespace

std::vector<Problem> CheckInstallation(const std::vector<std::string>& components, Session& session,
                                       const std::string& destination, const std::vector<std::string>& kept,
                                       InstallationPlan* checked) {
  const std::string& source = session.Source();
  InstallationPlan plan = PlanInstallation(components, session, destination, kept);
  std::vector<Problem> problems;
  // A missing function server is the registration's matter: the files are
  // still worth installing, and the run reports it anyway.
  for (Problem& p : plan.problems)
    if (p.kind != ProblemKind::NoFunctionServer && p.kind != ProblemKind::NoSerial) problems.push_back(std::move(p));
  CheckNameTwins(components, source, problems);

  std::vector<PlannedCopy> readable;
  for (const PlannedCopy& copy : plan.copies) {
    try {
      if (!copy.surely_readable) {
        platform::FileGuard file(platform::Open(copy.source, platform::OpenMode::ReadRegular));
      }
    } catch (const std::exception& failure) {
      problems.push_back({ProblemKind::CopyFailed, copy.component, copy.file, copy.target, CauseText(failure)});
      continue;
    }
    readable.push_back(copy);
  }
  if (const std::string why = WhyNoRecord(destination); !why.empty())
    problems.push_back({ProblemKind::NotRecorded, {}, {}, RecordName(destination), why});
  CheckRoom(readable, destination, problems);
  if (checked) {
    plan.copies = std::move(readable);
    plan.problems.clear();
    *checked = std::move(plan);
  }
  return problems;
}

}  // namespace installer
