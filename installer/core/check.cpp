#include "installer/core/check.h"

#include <exception>
#include <optional>

#include "installer/core/plan.h"
#include "platform/platform.h"

namespace installer {
namespace {

// The free bytes of the file system holding `folder`; nullopt when the
// system cannot tell.
std::optional<std::uintmax_t> FreeBytes(const std::string& folder) {
  try {
    return platform::FreeBytes(platform::RealPath(folder));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Megabytes(std::uintmax_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace

std::vector<Problem> CheckInstallation(const std::vector<std::string>& components, const std::string& source,
                                       const std::string& destination) {
  InstallationPlan plan = PlanInstallation(components, source, destination);
  std::vector<Problem> problems;
  // A missing function server is the registration's matter: the files are
  // still worth installing, and the run reports it anyway.
  for (Problem& p : plan.problems)
    if (p.kind != ProblemKind::NoFunctionServer && p.kind != ProblemKind::NoSerial) problems.push_back(std::move(p));

  std::uintmax_t needed = 0;
  for (const PlannedCopy& copy : plan.copies) {
    try {
      platform::FileGuard readable(platform::Open(copy.source, platform::OpenMode::ReadRegular));
    } catch (const std::exception& failure) {
      problems.push_back({ProblemKind::CopyFailed, copy.component, copy.file, copy.target, CauseText(failure)});
      continue;
    }
    needed += copy.size;
  }
  if (const std::optional<std::uintmax_t> free = FreeBytes(destination); free && needed > *free)
    problems.push_back({ProblemKind::NoRoom, {}, {}, destination,
                        "the files take " + Megabytes(needed) + ", " + Megabytes(*free) + " are free"});
  return problems;
}

}  // namespace installer
