#include "installer/core/plan.h"

#include <exception>
#include <map>
#include <set>
#include <unordered_map>

#include "databank/databank.h"
#include "databank/internal.h"
#include "installer/core/copy_target.h"
#include "installer/core/descriptor_keys.h"
#include "platform/platform.h"

namespace installer {
namespace {

using databank::detail::Trim;
using databank::detail::Upper;

// A databank's entries as Query finds them: the first entry of each key
// (trimmed, folded), with its trimmed value. Each file is read once.
class Reader {
 public:
  std::string Value(const std::string& name, const std::string& key) {
    const std::string path = Resolve(name);
    auto [it, fresh] = files_.try_emplace(path);
    if (fresh) {
      try {
        Load(path, it->second);
      } catch (...) {
        files_.erase(it);
        throw;
      }
    }
    const auto found = it->second.find(Upper(Trim(key)));
    return found == it->second.end() ? std::string() : found->second;
  }

 private:
  using Entries = std::unordered_map<std::string, std::string>;

  // As ResolveDatabankPath, without the engine's first use.
  static std::string Resolve(const std::string& name) {
    const databank::ModuleState& s = databank::State();
    std::string path = name;
    if (!s.RunPath.empty() && name.find(':') == std::string::npos) path = s.RunPath + "\\" + name;
    if (!path.empty() && path.front() == '\\') path = s.TempDir + path;
    return path;
  }

  static void Load(const std::string& path, Entries& entries) {
    if (path.empty() || !databank::DatabankExists(path)) return;
    std::string bytes;
    {
      platform::FileGuard file(platform::Open(path, platform::OpenMode::Read));
      char buffer[1 << 16];
      while (const std::size_t got = platform::Read(file.get(), buffer, sizeof buffer)) bytes.append(buffer, got);
    }
    // Lines end at CR LF or a lone CR, as the engine's reader ends them.
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\r', start);
      if (end == std::string::npos) end = bytes.size();
      std::string_view line(bytes.data() + start, end - start);
      if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
      if (const std::size_t eq = line.find('='); eq != std::string_view::npos)
        entries.try_emplace(Upper(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
      start = end + 1;
    }
  }

  std::map<std::string, Entries> files_;
};

class Planner {
 public:
  Planner(const std::string& source, const std::string& destination) : source_(source), destination_(destination) {}
  InstallationPlan Make(const std::vector<std::string>& components);

 private:
  void PlanCopies(const std::string& name);
  void PlanCopy(const std::string& name, const std::string& install_path, const std::string& file);
  void PlanRegistration(const std::string& name);
  std::string Read(const std::string& component, const std::string& databank, const std::string& key);

  std::string source_, destination_;
  Reader reader_;
  InstallationPlan plan_;
  // Numbers of the "Name" family the plan has given out so far.
  std::set<std::int32_t> taken_;
};

InstallationPlan Planner::Make(const std::vector<std::string>& components) {
  for (const std::string& name : components) PlanCopies(name);
  plan_.function_server_databank = Read({}, keys::kLocator, keys::kFunctionServerDatabank);
  for (const std::string& name : components)
    if (databank::detail::Upper(Read(name, name, keys::kAddToFs)) == "YES") PlanRegistration(name);
  return std::move(plan_);
}

void Planner::PlanCopies(const std::string& name) {
  const std::string install_path = Read(name, name, keys::kInstallPath);
  for (long n = 1;; ++n) {
    const std::string file = Read(name, name, keys::Numbered(keys::kFile, n));
    if (file.empty()) break;
    PlanCopy(name, install_path, file);
  }
}

void Planner::PlanCopy(const std::string& name, const std::string& install_path, const std::string& file) {
  const CopyTarget copy = installer::PlanCopy(source_, destination_, install_path, file);
  if (!copy.refusal.empty()) {
    plan_.problems.push_back({ProblemKind::ValueSkipped, name, file, copy.target, copy.refusal});
    return;
  }
  try {
    const platform::FileInfo from = platform::Stat(copy.source), to = platform::Stat(copy.target);
    const platform::FileInfo folder = platform::Stat(platform::SplitLast(copy.target).first);
    std::string why;
    if (!from.exists)
      why = "the source file " + copy.source + " does not exist";
    else if (!from.regular)
      why = "the source " + copy.source + " is no ordinary file";
    else if (!folder.exists || folder.regular)
      why = "the target folder " + platform::SplitLast(copy.target).first + " does not exist";
    else if (to.exists && (from.identity != 0 && to.identity != 0 ? from.identity == to.identity
                                                                   : SamePathText(copy.source, copy.target))) {
      plan_.problems.push_back({ProblemKind::CopyOntoItself, name, file, copy.target, {}});
      return;
    }
    if (!why.empty()) {
      plan_.problems.push_back({ProblemKind::CopyFailed, name, file, copy.target, why});
      return;
    }
    plan_.copies.push_back({name, file, copy.source, copy.target, from.size});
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
    for (std::int32_t n = 1; !title.empty(); ++n) {
      const std::string member = reader_.Value(databank, keys::Numbered(keys::kName, n));
      if (member.empty()) break;
      if (member == title && reader_.Value(databank, keys::Numbered(keys::kInput, n)) == input) {
        serial = n;
        standing = true;
        break;
      }
    }
    while (!standing && (taken_.count(serial) || !reader_.Value(databank, keys::Numbered(keys::kName, serial)).empty()))
      ++serial;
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

InstallationPlan PlanInstallation(const std::vector<std::string>& components, const std::string& source,
                                  const std::string& destination) {
  return Planner(source, destination).Make(components);
}

}  // namespace installer
