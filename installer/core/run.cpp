#include "installer/core/run.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <unordered_map>

#include "databank/databank.h"
#include "installer/core/check.h"
#include "installer/core/components.h"
#include "installer/core/copy.h"
#include "installer/core/copy_target.h"
#include "installer/core/descriptor_keys.h"
#include "installer/core/log.h"
#include "installer/core/record.h"
#include "installer/core/registration.h"
#include "platform/platform.h"

namespace installer {
namespace {

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// One installation run. Every step that may fail is tried on its own; a
// failure is noted and the run goes on with the next step.
class Run {
 public:
  explicit Run(RunFrontEnd& front_end) : ui_(front_end) {}
  RunResult Go();

 private:
  // Thrown when the front end has gone: nothing of it may be touched any more.
  struct FrontEndGone {};

  // The log, the check before the copies and the record: see run.h.
  void StartLog();
  bool CheckFirst();
  void RecordAll();
  void EndLog();

  void CopyPass();
  void RegistrationPass();
  void CopyFile(const std::string& name, const std::string& install_path, const std::string& file);
  void Register(const std::string& name);
  void SetEntry(const std::string& name, const std::string& databank, std::int32_t serial, const char* family,
                const std::string& value);

  // Sets the caption and lets the front end process its pending events.
  void Show(const std::string& caption);
  // The component at `index`, read now; an index the list no longer has is
  // a failed step, and the name is taken as empty.
  std::string Take(int index, const char* pass);
  // Query(databank, key); a failed read is noted and taken as empty text.
  std::string Read(const std::string& component, const std::string& databank, const std::string& key);
  void Note(Problem problem) {
    log_.Line("Problem: " + DescribeProblem(problem));
    result_.problems.push_back(std::move(problem));
  }
  // What this run put where, per component, for the record.
  ComponentRecord& Recorded(const std::string& name, const std::string& destination);

  RunFrontEnd& ui_;
  RunResult result_;
  InstallLog log_;
  // By component: the destination folder and what went there.
  std::map<std::string, std::pair<std::string, ComponentRecord>> records_;
};

RunResult Run::Go() {
  try {
    Show(kCaptionStart);
    ui_.SetProgressRange(0, 2 * ui_.ChosenCount());
    StartLog();
    if (CheckFirst()) {
      CopyPass();
      RegistrationPass();
    }
  } catch (const FrontEndGone&) {
    result_.finished = false;
    RecordAll();
    EndLog();
    return std::move(result_);
  }
  RecordAll();
  EndLog();
  ui_.SetCaption(kCaptionEnd);
  ui_.SetProgress(ui_.ProgressMaximum());
  return std::move(result_);
}

void Run::StartLog() {
  try {
    // The engine's first use gives the temporary folder; a run's first
    // Query would make it anyway.
    StartEngine();
    log_.Open(databank::State().TempDir);
  } catch (const std::exception& failure) {
    result_.log_failure = CauseText(failure);
    return;
  }
  result_.log_path = log_.path();
  const platform::LocalTime t = platform::Now();
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day);
  log_.Line(std::string("Installation started on ") + date);
  log_.Line("Source: " + ui_.SourceFolder());
  log_.Line("Destination: " + ui_.DestinationFolder());
}

bool Run::CheckFirst() {
  std::vector<std::string> chosen;
  for (int i = 0, n = ui_.ChosenCount(); i < n; ++i)
    if (std::optional<std::string> name = ui_.ChosenAt(i)) chosen.push_back(std::move(*name));
  std::string list;
  for (const std::string& name : chosen) list += (list.empty() ? "" : ", ") + name;
  log_.Line("Components: " + (list.empty() ? std::string("none") : list));
  result_.check_problems = CheckInstallation(chosen, ui_.SourceFolder(), ui_.DestinationFolder());
  if (result_.check_problems.empty()) return true;
  for (const Problem& p : result_.check_problems) log_.Line("Check: " + DescribeProblem(p));
  if (ui_.InstallDespite(result_.check_problems)) {
    log_.Line("Installing anyway.");
    return true;
  }
  result_.cancelled = true;
  log_.Line("Cancelled before anything was copied.");
  return false;
}

ComponentRecord& Run::Recorded(const std::string& name, const std::string& destination) {
  auto [it, fresh] = records_.try_emplace(name);
  if (fresh) {
    it->second.first = destination;
    it->second.second.component = name;
  }
  return it->second.second;
}

void Run::RecordAll() {
  for (auto& [name, entry] : records_) {
    const auto& [destination, now] = entry;
    const std::string record = RecordName(destination);
    const platform::FileInfo folder = platform::Stat(destination);
    if (!folder.exists || folder.regular) {
      // The run creates no folder; nothing was copied there either.
      log_.Line(name + ": not recorded, the destination " + destination + " does not exist");
      continue;
    }
    try {
      // Merged with what earlier runs recorded: a file this run did not copy
      // again is still as they left it (a failed copy changes nothing).
      ComponentRecord merged = now;
      std::optional<ComponentRecord> before;
      try {
        before = ReadRecord(destination, name);
      } catch (const RecordError& damaged) {
        log_.Line(std::string("The old record is replaced: ") + damaged.what());
      }
      if (before) {
        // Targets are made from the same texts at every run: matched as they are.
        std::vector<RecordedFile> files = before->files;
        std::unordered_map<std::string, std::size_t> at;
        for (std::size_t i = 0; i < files.size(); ++i) at.emplace(files[i].target, i);
        for (const RecordedFile& f : now.files) {
          if (const auto it = at.find(f.target); it != at.end())
            files[it->second] = f;
          else
            at.emplace(f.target, files.size()), files.push_back(f);
        }
        merged.files = std::move(files);
        if (now.serial == 0) {
          merged.serial = before->serial;
          merged.function_server = before->function_server;
          merged.title = before->title;
          merged.input = before->input;
        }
      }
      WriteRecord(destination, merged, before ? &*before : nullptr);
      log_.Line(name + ": recorded in " + record);
    } catch (const std::exception& failure) {
      Note({ProblemKind::NotRecorded, name, {}, record, CauseText(failure)});
    }
  }
}

void Run::EndLog() {
  const platform::LocalTime t = platform::Now();
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day);
  if (!result_.finished) log_.Line("The front end went away: the installation did not finish.");
  log_.Line(std::string("Installation ended on ") + date + ". " + ProblemSummary(result_.problems.size()));
  if (!log_.failure().empty()) result_.log_failure = log_.failure();
}

void Run::CopyPass() {
  const int n = ui_.ChosenCount();
  for (int i = 0; i < n; ++i) {
    ui_.SetProgress(i);
    const std::string name = Take(i, "installed");
    Show("Install OXU; Installing " + name);
    log_.Line("Installing " + name);
    const std::string install_path = Read(name, name, keys::kInstallPath);
    for (long file_number = 1;; ++file_number) {
      const std::string file = Read(name, name, keys::Numbered(keys::kFile, file_number));
      if (file.empty()) break;
      Show("Install OXU; Copying file " + file);
      CopyFile(name, install_path, file);
    }
  }
}

void Run::CopyFile(const std::string& name, const std::string& install_path, const std::string& file) {
  // The folders as they are now: a window's user may have edited them meanwhile.
  const CopyTarget copy = PlanCopy(ui_.SourceFolder(), ui_.DestinationFolder(), install_path, file);
  if (!copy.refusal.empty()) {
    Note({ProblemKind::ValueSkipped, name, file, copy.target, copy.refusal});
    return;
  }
  try {
    // Copying a file onto itself would empty it before reading it.
    const platform::FileInfo from = platform::Stat(copy.source), to = platform::Stat(copy.target);
    if (from.exists && to.exists &&
        (from.identity != 0 && to.identity != 0 ? from.identity == to.identity
                                                : SamePathText(copy.source, copy.target))) {
      Note({ProblemKind::CopyOntoItself, name, file, copy.target, {}});
      return;
    }
    // The front end's events are processed between the chunks of a large copy.
    bool gone = false;
    const std::optional<CopiedFile> copied = CopyVerified(copy.source, copy.target, [&] {
      gone = !ui_.ProcessEvents();
      return !gone;
    });
    if (!copied) {
      log_.Line("Copy of " + copy.source + " abandoned: the front end went away.");
      throw FrontEndGone{};
    }
    log_.Line("Copied " + copy.source + " to " + copy.target + " (" + std::to_string(copied->bytes) +
              " bytes, CRC-32C " + CrcText(copied->crc) + ")");
    Recorded(name, ui_.DestinationFolder()).files.push_back({copy.target, copied->bytes, copied->crc});
  } catch (const std::exception& failure) {
    Note({ProblemKind::CopyFailed, name, file, copy.target, CauseText(failure)});
  }
}

void Run::RegistrationPass() {
  result_.function_server_databank = Read({}, keys::kLocator, keys::kFunctionServerDatabank);

  const int n = ui_.ChosenCount();
  for (int i = 0; i < n; ++i) {
    // One step behind the copy pass: its first value is the copy pass's last.
    ui_.SetProgress(i + ui_.ChosenCount() - 1);
    const std::string name = Take(i, "registered");
    Show("Install OXU; Setting up " + name);
    if (LowerCase(Read(name, name, keys::kAddToFs)) != "yes") continue;
    Show("Install OXU; Merging " + name + " with OXU");
    Register(name);
  }
}

void Run::Register(const std::string& name) {
  const std::string& databank = result_.function_server_databank;
  if (IsBlank(databank)) {
    Note({ProblemKind::NoFunctionServer, name, {}, databank, {}});
    return;
  }
  // From the number to the last entry no other installer may come between,
  // or two components would share one number.
  std::optional<databank::DatabankLock> lock;
  try {
    lock.emplace(databank);
  } catch (const std::exception& failure) {
    Note({ProblemKind::NotLocked, name, {}, databank, CauseText(failure)});
    return;
  }
  const std::string title = Read(name, name, keys::kOxuTitle);
  const std::string input = Read(name, name, keys::kInputFile);
  std::int32_t serial = 0;
  bool stands = false;
  try {
    // A registration that stands already is not repeated: a second run repairs.
    if (!title.empty()) serial = FindRegistration(databank, title, input);
    stands = serial != 0;
    if (!stands) serial = databank::NextSerial(databank, keys::kName);
  } catch (const std::exception& failure) {
    Note({ProblemKind::NoSerial, name, {}, databank, CauseText(failure)});
    return;
  }
  if (stands) {
    log_.Line(name + ": already registered as " + std::to_string(serial));
  } else {
    const std::size_t before = result_.problems.size();
    SetEntry(name, databank, serial, keys::kName, title);
    SetEntry(name, databank, serial, keys::kInput, input);
    SetEntry(name, databank, serial, keys::kEnabled, keys::kEnabledValue);
    if (result_.problems.size() != before) return;
    log_.Line(name + ": registered as " + std::to_string(serial) + " in " + databank);
  }
  // Without a title no Name entry was written: nothing stands to record.
  if (title.empty()) return;
  ComponentRecord& record = Recorded(name, ui_.DestinationFolder());
  record.serial = serial;
  record.function_server = databank;
  record.title = title;
  record.input = input;
}

void Run::SetEntry(const std::string& name, const std::string& databank, std::int32_t serial, const char* family,
                   const std::string& value) {
  const std::string key = keys::Numbered(family, serial);
  try {
    databank::Set(databank, key, value);
  } catch (const std::exception& failure) {
    Note({ProblemKind::EntryNotWritten, name, key, databank, CauseText(failure), serial});
  }
}

void Run::Show(const std::string& caption) {
  ui_.SetCaption(caption);
  if (!ui_.ProcessEvents()) throw FrontEndGone{};
}

std::string Run::Take(int index, const char* pass) {
  if (index < ui_.ChosenCount())
    if (std::optional<std::string> name = ui_.ChosenAt(index)) return *name;
  Note({ProblemKind::ListChanged, {}, pass, {}, {}, index + 1});
  return {};
}

std::string Run::Read(const std::string& component, const std::string& databank, const std::string& key) {
  try {
    return databank::Query(databank, key);
  } catch (const std::exception& failure) {
    Note({ProblemKind::ValueNotRead, component, key, databank, CauseText(failure)});
    return {};
  }
}

}  // namespace

RunResult RunInstallation(RunFrontEnd& front_end) { return Run(front_end).Go(); }

}  // namespace installer
