#include "installer/core/plan.h"

#include <exception>
#include <map>
#include <optional>
#include <set>

#include "databank/databank.h"
#include "databank/text.h"
#include "installer/core/copy_target.h"
#include "installer/core/descriptor_reader.h"
#include "installer/core/descriptor_keys.h"
#include "installer/core/own_files.h"
#include "installer/core/paths.h"
#include "installer/core/record.h"
#include "installer/core/registration.h"
#include "platform/platform.h"

namespace installer {
namespace {

class Planner {
 public:
  Planner(const std::string& source, const std::string& destination) : source_(source), destination_(destination) {}
  InstallationPlan Make(const std::vector<std::string>& components, const std::vector<std::string>& kept);

 private:
  void PlanCopies(const std::string& name);
  void PlanCopy(const std::string& name, const std::string& install_path, const std::string& file,
                std::set<std::string>& targets);
  void PlanRegistration(const std::string& name);
  std::string Read(const std::string& component, const std::string& databank, const std::string& key);

  std::string source_, destination_;
  DescriptorReader reader_{DescriptorReader::Resolution::WithoutFirstUse};
  InstallationPlan plan_;
  OwnFiles own_;
  std::optional<FunctionServer> server_;  // read once, at the first registration
  // Target folders as looked up once, by their text.
  std::map<std::string, platform::FileInfo> folders_;
  // Numbers of the "Name" family the plan has given out so far.
  std::set<std::int32_t> taken_;
};

InstallationPlan Planner::Make(const std::vector<std::string>& components, const std::vector<std::string>& kept) {
  plan_.function_server_databank = Read({}, keys::kLocator, keys::kFunctionServerDatabank);
  if (!databank::IsBlank(plan_.function_server_databank))
    own_.Add(databank::PeekDatabankPath(plan_.function_server_databank), "the function-server databank");
  own_.Add(databank::PeekDatabankPath(RecordName(destination_)), "the record of the installation");
  for (const std::string& file : kept) own_.Add(file, "the installation log");
  for (const std::string& name : components) PlanCopies(name);
  for (const std::string& name : components)
    if (databank::Upper(Read(name, name, keys::kAddToFs)) == "YES") PlanRegistration(name);
  return std::move(plan_);
}

void Planner::PlanCopies(const std::string& name) {
  const std::string install_path = Read(name, name, keys::kInstallPath);
  std::set<std::string> targets;
  for (long n = 1;; ++n) {
    const std::string file = Read(name, name, keys::Numbered(keys::kFile, n));
    if (file.empty()) break;
    PlanCopy(name, install_path, file, targets);
  }
}

void Planner::PlanCopy(const std::string& name, const std::string& install_path, const std::string& file,
                       std::set<std::string>& targets) {
  const CopyTarget copy = installer::PlanCopy(source_, destination_, install_path, file);
  if (!copy.refusal.empty()) {
    plan_.problems.push_back({ProblemKind::ValueSkipped, name, file, copy.target, copy.refusal});
    return;
  }
  if (const std::string own = own_.WhatIs(copy.target); !own.empty()) {
    plan_.problems.push_back({ProblemKind::OwnFile, name, file, copy.target, own});
    return;
  }
  if (!targets.insert(PathKey(copy.target)).second) return;  // as the run: copied once
  try {
    // One look at each source; each target folder once per plan.
    const platform::FileInfo from = platform::Stat(copy.source);
    const std::string target_folder = platform::SplitLast(copy.target).first;
    auto folder = folders_.find(target_folder);
    if (folder == folders_.end()) folder = folders_.emplace(target_folder, platform::Stat(target_folder)).first;
    std::string why;
    if (!from.exists)
      why = "the source file " + copy.source + " does not exist";
    else if (!from.regular)
      why = "the source " + copy.source + " is no ordinary file";
    else if (!folder->second.exists || folder->second.regular)
      why = "the target folder " + target_folder + " does not exist";
    if (!why.empty()) {
      plan_.problems.push_back({ProblemKind::CopyFailed, name, file, copy.target, why});
      return;
    }
    const platform::FileInfo to = platform::Stat(copy.target);
    if (SameFile(copy.source, from, copy.target, to)) {
      plan_.problems.push_back({ProblemKind::CopyOntoItself, name, file, copy.target, {}});
      return;
    }
    plan_.copies.push_back({name, file, copy.source, copy.target, from.size, from.surely_readable, from, to});
  } catch (const std::exception& failure) {
    plan_.problems.push_back({ProblemKind::CopyFailed, name, file, copy.target, CauseText(failure)});
  }
}

void Planner::PlanRegistration(const std::string& name) {
  const std::string& databank = plan_.function_server_databank;
  if (databank.find_first_not_of(' ') == std::string::npos) {
    plan_.problems.push_back({ProblemKind::NoFunctionServer, name, {}, databank, {}});
    return;
  }
  const std::string title = Read(name, name, keys::kOxuTitle), input = Read(name, name, keys::kInputFile);
  // A member with the same Name and Input stands already (see run.h); else
  // NextSerial's number, counting the Name entries this plan would write.
  std::int32_t serial = 1;
  bool standing = false;
  try {
    if (!server_) server_ = ReadFunctionServer(databank::PeekDatabankPath(databank));
    serial = FindRegistration(*server_, title, input);
    standing = serial != 0;
    if (!standing) {
      serial = server_->next;
      while (taken_.count(serial) || (server_->members.count(serial) && !server_->members[serial].name.empty()))
        ++serial;
    }
  } catch (const std::exception& failure) {
    plan_.problems.push_back({ProblemKind::NoSerial, name, {}, databank, CauseText(failure)});
    return;
  }
  PlannedRegistration r{name, databank, serial, title, input, standing};
  // Set writes no entry for an empty title, so its number stays free.
  if (!r.title.empty()) taken_.insert(serial);
  plan_.registrations.push_back(std::move(r));
}

std::string Planner::Read(const std::string& component, const std::string& databank, const std::string& key) {
  try {
    return reader_.Value(databank, key);
  } catch (const std::exception& failure) {
    plan_.problems.push_back({ProblemKind::ValueNotRead, component, key, databank, CauseText(failure)});
    return {};
  }
}

}  // namespace

InstallationPlan PlanInstallation(const std::vector<std::string>& components, Session& session,
                                  const std::string& destination, const std::vector<std::string>& kept) {
  session.Attach();
  return Planner(session.Source(), destination).Make(components, kept);
}

}  // namespace installer
