// The plan of an installation, made without writing anything: what a run
// over the same components and folders would copy and register, and which
// of its steps would fail. For a dry run before an unattended installation.
//
// Descriptors, the locator and the function-server databank are read as
// the run reads them (the first entry of a key, without regard to case,
// trimmed), but straight from their files: neither the engine's first use,
// which may note its temporary folder in the locator, nor Query's removal
// of empty entries happens. Names resolve as the engine resolves them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/core/descriptor.h"
#include "installer/core/problems.h"
#include "installer/core/session.h"
#include "platform/platform.h"

namespace installer {

struct PlannedCopy {
  std::string component, file;  // the descriptor's file value
  std::string source, target;
  std::uint64_t size = 0;       // the source file's length in bytes
  bool surely_readable = false;  // its permissions let this process read it (platform::FileInfo)
  // The source and the target as the plan found them (a repair compares
  // them with the record).
  platform::FileInfo source_info, target_info;
};

struct PlannedRegistration {
  std::string component;
  std::string databank;         // the function-server databank's name
  std::int32_t serial = 0;      // the number its entries would get
  std::string title, input;     // "Name" and "Input" values; an empty title writes no Name entry
  bool standing = false;        // registered already under `serial`: nothing would be written
  bool completes = false;       // completes a member an interrupted run left half made
};

struct InstallationPlan {
  // The chosen components' descriptors, in their order: what a run between
  // the same folders goes by.
  std::vector<Descriptor> descriptors;
  std::vector<PlannedCopy> copies;
  std::vector<PlannedRegistration> registrations;
  std::string function_server_databank;
  // The steps that would fail: a refused value, a missing source file or
  // target folder, the copy of a file onto itself, a value that cannot be
  // read, a registration without a function-server databank.
  std::vector<Problem> problems;
};

// The plan for `components` (in this order) between the session's source
// folder and `destination`. Relative names resolve inside the source folder
// (Session::Attach). A copy onto one of the
// installer's own files (own_files.h), or onto one of `kept`, would fail; a
// file of a component that goes where an earlier file of it went is
// planned once.
InstallationPlan PlanInstallation(const std::vector<std::string>& components, Session& session,
                                  const std::string& destination, const std::vector<std::string>& kept = {});

}  // namespace installer
