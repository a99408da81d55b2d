/*
 * Plans an installation without writing anything. Make reads the function-server databank's name
 * from the locator and adds the installer's own files to OwnFiles. It then reads each component's
 * descriptor in the given order and plans its copies. Only after all copies does it plan
 * registrations, for the components whose descriptors were read and ask to be added. Each step
 * that would fail becomes a Problem, and planning goes on. The registrations share one
 * FunctionServer held in memory, and each planned step updates it, so a later component is decided
 * against what the earlier ones would leave.
 */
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
  void PlanCopies(const Descriptor& component);
  void PlanCopy(const std::string& name, const std::string& install_path, const std::string& file,
                std::set<std::string>& targets);
  void PlanRegistration(const Descriptor& component);

  std::string source_, destination_;
  DescriptorReader reader_{DescriptorReader::Resolution::WithoutFirstUse};
  InstallationPlan plan_;
  OwnFiles own_;
  // Read once, at the first registration, then as the plan's registrations
  // would leave it.
  std::optional<FunctionServer> server_;
  // Target folders as looked up once, by their text.
  std::map<std::string, platform::FileInfo> folders_;
};

InstallationPlan Planner::Make(const std::vector<std::string>& components, const std::vector<std::string>& kept) {
  try {
    // A locator that cannot be read leaves the name empty. The problem names the key and the
    // locator, and planning goes on.
    plan_.function_server_databank = reader_.Value(keys::kLocator, keys::kFunctionServerDatabank);
  } catch (const std::exception& failure) {
    plan_.problems.push_back(
        {ProblemKind::ValueNotRead, {}, keys::kFunctionServerDatabank, keys::kLocator, CauseText(failure)});
  }
  // Own files are added before the first component so that every copy, from the first on, is
  // checked against them. The kept files count as installation logs.
  if (!databank::IsBlank(plan_.function_server_databank))
    own_.Add(databank::PeekDatabankPath(plan_.function_server_databank), "the function-server databank");
  own_.Add(databank::PeekDatabankPath(RecordName(destination_)), "the record of the installation");
  for (const std::string& file : kept) own_.Add(file, "the installation log");
  // A descriptor that failed to read is still stored, so that the loop below reports it too.
  // PlanCopies uses the reference that emplace_back returns before the next emplace_back runs.
  for (const std::string& name : components) PlanCopies(plan_.descriptors.emplace_back(ReadDescriptor(reader_, name)));
  for (const Descriptor& component : plan_.descriptors) {
    // After the two problems noted by PlanCopies, this gives a failed descriptor a third
    // ValueNotRead problem, for its add-to-fs key. Such a component is never registered.
    if (!component.failure.empty())
      plan_.problems.push_back(
          {ProblemKind::ValueNotRead, component.name, keys::kAddToFs, component.name, component.failure});
    else if (component.add_to_fs)
      PlanRegistration(component);
  }
  return std::move(plan_);
}

void Planner::PlanCopies(const Descriptor& component) {
  if (!component.failure.empty()) {
    // The steps that would read the install path and the first file value.
    for (const std::string& key : {std::string(keys::kInstallPath), keys::Numbered(keys::kFile, 1)})
      plan_.problems.push_back({ProblemKind::ValueNotRead, component.name, key, component.name, component.failure});
    return;
  }
  std::set<std::string> targets;
  // targets is kept per component. One target reached by two files of one component is planned
  // once; reached by two components, it is planned twice.
  for (const std::string& file : component.files) PlanCopy(component.name, component.install_path, file, targets);
}

void Planner::PlanCopy(const std::string& name, const std::string& install_path, const std::string& file,
                       std::set<std::string>& targets) {
  // The qualified name calls the free function, not this member of the same name.
  const CopyTarget copy = installer::PlanCopy(source_, destination_, install_path, file);
  if (!copy.refusal.empty()) {
    plan_.problems.push_back({ProblemKind::ValueSkipped, name, file, copy.target, copy.refusal});
    return;
  }
  // Own files are checked before duplicates, so every file of a component that aims at an own file
  // gives its own OwnFile problem.
  if (const std::string own = own_.WhatIs(copy.target); !own.empty()) {
    plan_.problems.push_back({ProblemKind::OwnFile, name, file, copy.target, own});
    return;
  }
  // PathKey makes "C:\OXU\a.bin" and "c:/oxu/A.BIN." one key. The second of the two is skipped and
  // noted as no problem.
  if (!targets.insert(PathKey(copy.target)).second) return;  // as the run: copied once
  try {
    // One look at each source; each target folder once per plan.
    const platform::FileInfo from = platform::Stat(copy.source);
    const std::string target_folder = platform::SplitLast(copy.target).first;
    auto folder = folders_.find(target_folder);
    // If Stat throws, nothing is stored, and the next copy into that folder looks again.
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
    // The target is looked at only after the source and the folder have passed. Its info is kept
    // in the planned copy with the source's.
    const platform::FileInfo to = platform::Stat(copy.target);
    if (SameFile(copy.source, from, copy.target, to)) {
      plan_.problems.push_back({ProblemKind::CopyOntoItself, name, file, copy.target, {}});
      return;
    }
    plan_.copies.push_back({name, file, copy.source, copy.target, from.size, from.surely_readable, from, to});
  } catch (const std::exception& failure) {
    // Any exception from the looks above turns this copy into a CopyFailed problem, and planning
    // goes on with the next file.
    plan_.problems.push_back({ProblemKind::CopyFailed, name, file, copy.target, CauseText(failure)});
  }
}

void Planner::PlanRegistration(const Descriptor& component) {
  const std::string& databank = plan_.function_server_databank;
  // Each component that asks to be registered gets its own NoFunctionServer problem.
  if (databank::IsBlank(databank)) {
    plan_.problems.push_back({ProblemKind::NoFunctionServer, component.name, {}, databank, {}});
    return;
  }
  try {
    // A failed read leaves server_ unset, so each later registration tries again and may add its
    // own NoSerial problem.
    if (!server_) server_ = ReadFunctionServer(databank::PeekDatabankPath(databank));
  } catch (const std::exception& failure) {
    plan_.problems.push_back({ProblemKind::NoSerial, component.name, {}, databank, CauseText(failure)});
    return;
  }
  // As the run decides it, and as the run would leave the databank for the
  // next component.
  const RegistrationStep step = DecideRegistration(*server_, component.title, component.input);
  ApplyRegistration(*server_, step);
  plan_.registrations.push_back(
      {component.name, databank, step.serial, component.title, component.input, step.stands, step.completes});
}

}  // namespace

InstallationPlan PlanInstallation(const std::vector<std::string>& components, Session& session,
                                  const std::string& destination, const std::vector<std::string>& kept) {
  // Attach comes first so that the descriptor names read in Make resolve inside the source folder.
  session.Attach();
  return Planner(session.Source(), destination).Make(components, kept);
}

}  // namespace installer
