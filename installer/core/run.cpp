#include "installer/core/run.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "databank/databank.h"
#include "databank/text.h"
#include "installer/core/check.h"
#include "installer/core/copy.h"
#include "installer/core/copy_target.h"
#include "installer/core/descriptor.h"
#include "installer/core/descriptor_keys.h"
#include "installer/core/leftovers.h"
#include "installer/core/log.h"
#include "installer/core/own_files.h"
#include "installer/core/paths.h"
#include "installer/core/record.h"
#include "installer/core/registration.h"
#include "platform/platform.h"

namespace installer {
namespace {

// One installation run. Every step that may fail is tried on its own; a
// failure is noted and the run goes on with the next step.
class Run {
 public:
  explicit Run(RunFrontEnd& front_end) : ui_(front_end) {}
  RunResult Go();

 private:
  // Thrown when the front end has gone: nothing of it may be touched any more.
  struct FrontEndGone {};
  // Thrown when the user asked to stop, between two files or components.
  struct Stopped {};

  void TakeChosen();
  // The log, the check before the copies and the record: see run.h.
  bool StartLog();
  bool CheckFirst();
  void RecordAll();
  void EndLog();

  void CopyPass();
  // Puts the copies made so far in place, durably, in one batch (copy.h).
  void PlaceCopies();
  void RegistrationPass();
  void CopyFile(ComponentOutcome& component, const std::string& install_path, const std::string& file,
                std::set<std::string>& targets);
  // The descriptor of the component at `index`: the check's, when it read it
  // from the same source folder, else read now (once per run).
  const Descriptor& DescriptorOf(std::size_t index);
  void Register(ComponentOutcome& component, const Descriptor& descriptor);
  void CheckStop();
  // A repair: the record of component `name` as it stood, and whether a
  // recorded file needs no copy (see RunFrontEnd::CompareContents).
  void ReadPrevious(const std::string& name);
  bool Unchanged(const RecordedFile& was, const CopyTarget& copy, const PlannedCopy* checked);
  void NoteDueRegistrations();

  // Sets the caption and lets the front end process its pending events.
  void Show(const std::string& caption);
  // The component at `index`, read now; an index the list no longer has is
  // a failed step, and the name is taken as empty.
  std::string Take(int index, const char* pass);
  // Query(databank, key); a failed read is noted and taken as empty text.
  std::string Read(const std::string& component, const std::string& databank, const std::string& key);
  // A step that would read `key` of a descriptor that could not be read.
  void NoteUnread(const Descriptor& d, const std::string& key) {
    Note({ProblemKind::ValueNotRead, d.name, key, d.name, d.failure});
  }
  void Note(Problem problem) {
    log_.Line("Problem: " + DescribeProblem(problem));
    log_.Flush();
    result_.problems.push_back(std::move(problem));
  }
  // What this run put where, per component, for the record.
  ComponentRecord& Recorded(const std::string& name, const std::string& destination);

  // The installer's own files, with the record of `destination` among them.
  OwnFiles& Own(const std::string& destination);

  RunFrontEnd& ui_;
  RunResult result_;
  DescriptorReader descriptors_;
  InstallLog log_;
  OwnFiles own_;
  RunMark mark_;
  std::set<std::string> own_destinations_;  // PathKeys of the destinations whose record is in own_
  // By component: the destination folder and what went there.
  std::map<std::string, std::pair<std::string, ComponentRecord>> records_;
  // Verified copies under their temporary names, waiting for PlaceCopies.
  struct Waiting {
    std::size_t component, outcome;  // indexes into result_.components and its file_outcomes
    std::string destination;
  };
  std::vector<PendingCopy> pending_;
  // What the check learnt, for copies between the folders it saw: the
  // copies it passed (by source and target), which are no copy of a file
  // onto itself. And the target folders the run has entered (RunMark).
  std::string checked_source_, checked_destination_;
  std::map<std::pair<std::string, std::string>, PlannedCopy> checked_;
  std::map<std::string, Descriptor> checked_descriptors_;  // by name, those read whole
  std::map<std::size_t, Descriptor> descriptors_of_;       // by index into result_.components
  // What the record held for the component under way before this run, by
  // the PathKey of each target: what a repair compares.
  std::map<std::string, RecordedFile> previous_;
  std::set<std::string> entered_;
  std::vector<Waiting> waiting_;
  std::uint64_t pending_bytes_ = 0;
};

// A batch is put in place at the end of each component, and sooner when it
// grows this large: the temporary copies beside the targets they replace
// need room of their own until then.
constexpr std::size_t kBatchFiles = 8192;
constexpr std::uint64_t kBatchBytes = std::uint64_t{512} << 20;

RunResult Run::Go() {
  try {
    Show(kCaptionStart);
    TakeChosen();
    ui_.SetProgressRange(0, 2 * static_cast<int>(result_.components.size()));
    // Without its log a run would leave no account of what it did: it does nothing.
    if (!StartLog()) {
      ui_.SetCaption(kCaptionEnd);
      return std::move(result_);
    }
    if (CheckFirst()) {
      CopyPass();
      RegistrationPass();
    }
  } catch (const FrontEndGone&) {
    result_.finished = false;
    PlaceCopies();
    RecordAll();
    EndLog();
    return std::move(result_);
  } catch (const Stopped&) {
    result_.finished = false;
    result_.stopped = true;
    PlaceCopies();
    NoteDueRegistrations();
    RecordAll();
    EndLog();
    ui_.SetCaption(kCaptionEnd);
    return std::move(result_);
  }
  RecordAll();
  EndLog();
  ui_.SetCaption(kCaptionEnd);
  ui_.SetProgress(ui_.ProgressMaximum());
  return std::move(result_);
}

bool Run::StartLog() {
  try {
    // The engine's first use gives the temporary folder; a run's first
    // Query would make it anyway, after the session's folder went to the
    // engine.
    ui_.InstallSession().Attach();
    StartEngine();
    log_.Open(databank::TempDir());
  } catch (const std::exception& failure) {
    result_.log_failure = CauseText(failure);
    Note({ProblemKind::NoLog, {}, {}, {}, result_.log_failure});
    return false;
  }
  result_.log_path = log_.path();
  log_.Line("Installation started on " + DateText(platform::Now()));
  log_.Line("Source: " + ui_.InstallSession().Source());
  log_.Line("Destination: " + ui_.DestinationFolder());

  own_.Add(log_.path(), "the installation log");
  for (const std::string& kept : ui_.KeptFiles()) own_.Add(kept, "the installation log");
  // Read as it stands now, without Query's clean-up: the registration pass
  // reads it again when it comes to it.
  try {
    const std::string function_server = descriptors_.Value(keys::kLocator, keys::kFunctionServerDatabank);
    if (!databank::IsBlank(function_server))
      own_.Add(databank::PeekDatabankPath(function_server), "the function-server databank");
  } catch (const std::exception&) {
    // The registration pass says so when it reads it.
  }
  return true;
}

OwnFiles& Run::Own(const std::string& destination) {
  if (own_destinations_.insert(PathKey(destination)).second)
    own_.Add(databank::PeekDatabankPath(RecordName(destination)), "the record of the installation");
  return own_;
}

bool Run::CheckFirst() {
  std::vector<std::string> chosen;
  for (const ComponentOutcome& component : result_.components)
    if (!component.name.empty()) chosen.push_back(component.name);
  std::string list;
  for (const std::string& name : chosen) list += (list.empty() ? "" : ", ") + name;
  log_.Line("Components: " + (list.empty() ? std::string("none") : list));
  std::vector<std::string> kept = ui_.KeptFiles();
  kept.push_back(log_.path());
  checked_source_ = ui_.InstallSession().Source();
  checked_destination_ = ui_.DestinationFolder();
  InstallationPlan passed;
  result_.check_problems = CheckInstallation(chosen, ui_.InstallSession(), checked_destination_, kept, &passed);
  for (PlannedCopy& copy : passed.copies) checked_.emplace(std::pair{copy.source, copy.target}, std::move(copy));
  for (Descriptor& d : passed.descriptors)
    if (d.failure.empty()) checked_descriptors_.emplace(d.name, std::move(d));
  if (result_.check_problems.empty()) return true;
  for (const Problem& p : result_.check_problems) log_.Line("Check: " + DescribeProblem(p));
  log_.Flush();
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
    if (!IsFolder(destination)) {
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
      // One file under every spelling of its path: a repair through
      // "c:\oxu" or "C:\OXU\" replaces the entries it made through "C:\OXU",
      // and two files of the component on one target are one entry.
      std::vector<RecordedFile> files;
      std::unordered_map<std::string, std::size_t> at;
      const std::vector<RecordedFile>* lists[] = {before ? &before->files : nullptr, &now.files};
      for (const std::vector<RecordedFile>* list : lists)
        for (std::size_t i = 0; list && i < list->size(); ++i) {
          const RecordedFile& f = (*list)[i];
          if (const auto [it, fresh] = at.try_emplace(PathKey(f.target), files.size()); fresh)
            files.push_back(f);
          else
            files[it->second] = f;
        }
      merged.files = std::move(files);
      if (before && now.serial == 0) {
        merged.serial = before->serial;
        merged.function_server = before->function_server;
        merged.title = before->title;
        merged.input = before->input;
      }
      WriteRecord(destination, merged);
      log_.Line(name + ": recorded in " + record);
    } catch (const std::exception& failure) {
      Note({ProblemKind::NotRecorded, name, {}, record, CauseText(failure)});
    }
  }
}

void Run::EndLog() {
  const std::string date = DateText(platform::Now());
  if (result_.stopped)
    log_.Line("Stopped by its user after the file being copied: the installation did not finish.");
  else if (!result_.finished)
    log_.Line("The front end went away: the installation did not finish.");
  if (const std::string unchanged = DescribeUnchanged(result_); !unchanged.empty()) log_.Line(unchanged);
  log_.Line(std::string("Installation ended on ") + date + ".");
  // The last line says how it ended, and a log that lost lines on the way
  // is a problem of the run.
  log_.Line(DescribeEnd(result_));
  log_.Close();
  if (!log_.failure().empty()) {
    result_.log_failure = log_.failure();
    Note({ProblemKind::NoLog, {}, {}, log_.path(), log_.failure()});
  }
}

// The list as it stands now is the run's list to its end: a window's user
// cannot make the run copy one list and register another.
void Run::TakeChosen() {
  const int n = ui_.ChosenCount();
  for (int i = 0; i < n; ++i) result_.components.emplace_back().name = Take(i, "installed");
}

void Run::CopyPass() {
  for (std::size_t i = 0; i < result_.components.size(); ++i) {
    CheckStop();
    ComponentOutcome& component = result_.components[i];
    const std::string& name = component.name;
    ui_.SetProgress(static_cast<int>(i));
    Show("Install OXU; Installing " + name);
    log_.Line("Installing " + name);
    const Descriptor& descriptor = DescriptorOf(i);
    if (!descriptor.failure.empty()) {
      NoteUnread(descriptor, keys::kInstallPath);
      NoteUnread(descriptor, keys::Numbered(keys::kFile, 1));
    }
    ReadPrevious(name);
    std::set<std::string> targets;  // of this component, by PathKey
    for (const std::string& file : descriptor.files) {
      CheckStop();
      ++component.files;
      Show("Install OXU; Copying file " + file);
      CopyFile(component, descriptor.install_path, file, targets);
      if (pending_.size() >= kBatchFiles || pending_bytes_ >= kBatchBytes) PlaceCopies();
    }
    PlaceCopies();
    component.files_done = true;
    if (component.files_unchanged > 0)
      log_.Line(name + ": " + std::to_string(component.files_unchanged) +
                (component.files_unchanged == 1 ? " file was" : " files were") +
                " unchanged since they were copied, and not copied again");
  }
}

void Run::ReadPrevious(const std::string& name) {
  previous_.clear();
  try {
    if (const std::optional<ComponentRecord> before = ReadRecord(ui_.DestinationFolder(), name))
      for (const RecordedFile& f : before->files) previous_[PathKey(f.target)] = f;
  } catch (const std::exception&) {
    // No record to go by: every file is copied, and the record is written anew.
  }
}

bool Run::Unchanged(const RecordedFile& was, const CopyTarget& copy, const PlannedCopy* checked) {
  try {
    if (ui_.CompareContents()) {
      const CopiedFile target = ChecksumFile(copy.target);
      if (target.bytes != was.bytes || target.crc != was.crc) return false;
      const CopiedFile source = ChecksumFile(copy.source);
      return source.bytes == was.bytes && source.crc == was.crc;
    }
    if (!was.source || !was.copy) return false;
    const platform::FileInfo source = checked ? checked->source_info : platform::Stat(copy.source);
    const platform::FileInfo target = checked ? checked->target_info : platform::Stat(copy.target);
    const auto stamp = [](const platform::FileInfo& info) {
      return FileStamp{info.size, info.mtime, info.mtime_nsec};
    };
    return source.exists && source.regular && target.exists && target.regular && stamp(source) == *was.source &&
           stamp(target) == FileStamp{was.bytes, was.copy->seconds, was.copy->nanoseconds};
  } catch (const std::exception&) {
    return false;  // the copy finds out what is wrong
  }
}

void Run::PlaceCopies() {
  if (pending_.empty()) return;
  const std::vector<Placement> placements = PutInPlace(pending_);
  const platform::LocalTime t = platform::Now();
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  log_.Line("Flushed " + std::to_string(pending_.size()) + (pending_.size() == 1 ? " copy" : " copies") +
            " to disk at " + time + ", then put in place");
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const Waiting& w = waiting_[i];
    ComponentOutcome& component = result_.components[w.component];
    FileOutcome& outcome = component.file_outcomes[w.outcome];
    const CopiedFile& copied = pending_[i].copied();
    if (!placements[i].placed) {
      Problem problem{ProblemKind::CopyFailed, component.name, outcome.file, outcome.target, placements[i].cause};
      outcome.state = FileOutcome::State::Failed;
      outcome.cause = DescribeProblem(problem);
      Note(std::move(problem));
      continue;
    }
    log_.Line("Copied " + outcome.source + " to " + outcome.target + " (" + std::to_string(copied.bytes) +
              " bytes, CRC-32C " + CrcText(copied.crc) + ")" +
              (placements[i].at_restart ? ": the file is in use, the copy takes its place at the next restart" : ""));
    if (placements[i].at_restart) result_.at_restart.push_back(outcome.target);
    Recorded(component.name, w.destination)
        .files.push_back({outcome.target, copied.bytes, copied.crc, copied.source, copied.copy});
    outcome.state = FileOutcome::State::Copied;
    outcome.bytes = copied.bytes;
    outcome.crc = copied.crc;
    ++component.files_copied;
  }
  pending_.clear();
  waiting_.clear();
  pending_bytes_ = 0;
  log_.Flush();
}

void Run::CopyFile(ComponentOutcome& component, const std::string& install_path, const std::string& file,
                   std::set<std::string>& targets) {
  const std::string& name = component.name;
  // The folders as they are now: a window's user may have edited them meanwhile.
  const std::string destination = ui_.DestinationFolder();
  const CopyTarget copy = PlanCopy(ui_.InstallSession().Source(), destination, install_path, file);
  FileOutcome& outcome = component.file_outcomes.emplace_back();
  outcome.file = file;
  outcome.source = copy.source;
  outcome.target = copy.target;
  // A failed step: noted as a problem, and as the file's outcome.
  const auto fail = [&](ProblemKind kind, const std::string& cause) {
    Problem problem{kind, name, file, copy.target, cause};
    outcome.state = FileOutcome::State::Failed;
    outcome.cause = DescribeProblem(problem);
    Note(std::move(problem));
  };
  if (!copy.refusal.empty()) return fail(ProblemKind::ValueSkipped, copy.refusal);
  if (const std::string own = Own(destination).WhatIs(copy.target); !own.empty()) return fail(ProblemKind::OwnFile, own);
  // Two of its files on one target: the first one stays.
  if (!targets.insert(PathKey(copy.target)).second) {
    outcome.state = FileOutcome::State::Skipped;
    outcome.cause = "an earlier file of the component went to the same target";
    log_.Line(name + ": " + file + " goes to " + copy.target + ", where an earlier file of it went: not copied again");
    return;
  }
  try {
    const auto found = checked_source_ == ui_.InstallSession().Source() && checked_destination_ == destination
                           ? checked_.find({copy.source, copy.target})
                           : checked_.end();
    const PlannedCopy* checked = found == checked_.end() ? nullptr : &found->second;
    if (const auto was = previous_.find(PathKey(copy.target));
        was != previous_.end() && Unchanged(was->second, copy, checked)) {
      outcome.state = FileOutcome::State::Skipped;
      outcome.cause = "unchanged since it was copied";
      outcome.bytes = was->second.bytes;
      outcome.crc = was->second.crc;
      ++component.files_unchanged;
      Recorded(name, destination).files.push_back(was->second);
      return;
    }
    if (!checked && SameFile(copy.source, copy.target)) return fail(ProblemKind::CopyOntoItself, {});
    if (const std::string folder = platform::SplitLast(copy.target).first; entered_.insert(folder).second)
      for (const std::string& left : mark_.Enter(folder))
        log_.Line("Removed " + left + ", which an installation or a writer stopped in its midst left");
    // The front end's events are processed between the chunks of a large copy.
    std::optional<PendingCopy> copied = CopyToTemporary(
        copy.source, copy.target, [&] { return ui_.ProcessEvents(); }, mark_.text(),
        checked && !checked->target_info.exists);
    if (!copied) {
      outcome.state = FileOutcome::State::Failed;
      outcome.cause = "the copy was abandoned: the front end went away";
      log_.Line("Copy of " + copy.source + " abandoned: the front end went away.");
      throw FrontEndGone{};
    }
    pending_bytes_ += copied->copied().bytes;
    pending_.push_back(std::move(*copied));
    waiting_.push_back({static_cast<std::size_t>(&component - result_.components.data()),
                        component.file_outcomes.size() - 1, destination});
  } catch (const std::exception& failure) {
    return fail(ProblemKind::CopyFailed, CauseText(failure));
  }
}

void Run::RegistrationPass() {
  result_.function_server_databank = Read({}, keys::kLocator, keys::kFunctionServerDatabank);

  const int n = static_cast<int>(result_.components.size());
  for (int i = 0; i < n; ++i) {
    CheckStop();
    ComponentOutcome& component = result_.components[static_cast<std::size_t>(i)];
    const std::string& name = component.name;
    // One step behind the copy pass: its first value is the copy pass's last.
    ui_.SetProgress(i + n - 1);
    Show("Install OXU; Setting up " + name);
    const Descriptor& descriptor = DescriptorOf(static_cast<std::size_t>(i));
    if (!descriptor.failure.empty()) NoteUnread(descriptor, keys::kAddToFs);
    if (!descriptor.add_to_fs) continue;
    component.registration_due = true;
    Show("Install OXU; Merging " + name + " with OXU");
    Register(component, descriptor);
  }
}

void Run::Register(ComponentOutcome& component, const Descriptor& descriptor) {
  const std::string& name = component.name;
  const std::string& databank = result_.function_server_databank;
  if (databank::IsBlank(databank)) {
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
  const std::string& title = descriptor.title;
  const std::string& input = descriptor.input;
  // A registration is its three entries or none: a value the databank cannot
  // hold is refused before the first entry is written.
  for (const auto& [key, value] : {std::pair{keys::kOxuTitle, &title}, std::pair{keys::kInputFile, &input}}) {
    try {
      databank::CheckValue(*value, databank);
    } catch (const std::exception& failure) {
      Note({ProblemKind::ValueRefused, name, key, databank, CauseText(failure)});
      return;
    }
  }
  FunctionServer server;
  try {
    server = ReadFunctionServer(databank::ResolveDatabankPath(databank));
  } catch (const std::exception& failure) {
    Note({ProblemKind::NoSerial, name, {}, databank, CauseText(failure)});
    return;
  }
  // A registration that stands already is not repeated: a second run
  // repairs (registration.h).
  const RegistrationStep step = DecideRegistration(server, title, input);
  const std::int32_t serial = step.serial;
  const std::vector<databank::EntryPair>& entries = step.entries;
  if (!entries.empty()) {
    try {
      databank::SetEntries(databank, entries);
    } catch (const std::exception& failure) {
      Note({ProblemKind::EntryNotWritten, name, entries.front().Key, databank, CauseText(failure), serial});
      return;
    }
  }
  if (step.completes || (step.stands && !entries.empty()))
    log_.Line(name + ": completed its registration as " + std::to_string(serial) +
              ", which an interrupted installation left unfinished in " + databank);
  else if (step.stands)
    log_.Line(name + ": already registered as " + std::to_string(serial));
  else
    log_.Line(name + ": registered as " + std::to_string(serial) + " in " + databank);
  component.registered = true;
  component.registration_stood = step.stands;
  component.serial = serial;
  component.title = title;
  component.input = input;
  // Without a title no Name entry was written: nothing stands to record.
  if (title.empty()) return;
  ComponentRecord& record = Recorded(name, ui_.DestinationFolder());
  record.serial = serial;
  record.function_server = databank;
  record.title = title;
  record.input = input;
}

void Run::CheckStop() {
  if (ui_.StopRequested()) throw Stopped{};
}

// For the end report of a stopped run: which of the components the run did
// not come to would have been registered.
void Run::NoteDueRegistrations() {
  for (ComponentOutcome& component : result_.components) {
    if (component.registration_due || component.name.empty()) continue;
    // Unknown for a descriptor that cannot be read: the report names the
    // component as not installed either way.
    component.registration_due = DescriptorOf(static_cast<std::size_t>(&component - result_.components.data())).add_to_fs;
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

const Descriptor& Run::DescriptorOf(std::size_t index) {
  auto [it, fresh] = descriptors_of_.try_emplace(index);
  if (!fresh) return it->second;
  const std::string& name = result_.components[index].name;
  const auto checked = checked_descriptors_.find(name);
  if (checked_source_ == ui_.InstallSession().Source() && checked != checked_descriptors_.end()) {
    it->second = std::move(checked->second);
    checked_descriptors_.erase(checked);
  } else {
    it->second = ReadDescriptor(descriptors_, name);
  }
  return it->second;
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

std::string DescribeUnchanged(const RunResult& result) {
  long n = 0;
  for (const ComponentOutcome& c : result.components) n += c.files_unchanged;
  if (n == 0) return {};
  return std::to_string(n) + (n == 1 ? " file was" : " files were") +
         " unchanged since they were copied, and not copied again.";
}

std::string DescribeLog(const RunResult& result) {
  return result.log_path.empty() ? std::string() : "The installation log: " + result.log_path;
}

std::string DescribeEnd(const RunResult& result) {
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
  };
  if (result.log_path.empty() && !result.log_failure.empty())
    return "Nothing was installed: the installation log could not be written (" + result.log_failure + ").";
  if (result.cancelled)
    return "Nothing was installed: the check before copying found " +
           count(result.check_problems.size(), "step", "steps") + " that would fail.";
  const std::string problems =
      result.problems.empty() ? std::string() : ", with " + count(result.problems.size(), "problem", "problems");
  if (result.stopped) return "The installation was stopped before its end" + problems + ".";
  if (!result.finished) return "The installation did not finish: its window was closed" + problems + ".";
  if (!result.problems.empty()) return ProblemSummary(result.problems.size());
  if (!result.at_restart.empty())
    return "The installation ended without problems; a restart of the computer puts " +
           count(result.at_restart.size(), "file", "files") + " in place.";
  return ProblemSummary(0);
}

std::vector<std::string> DescribeRestart(const RunResult& result) {
  if (result.at_restart.empty()) return {};
  std::vector<std::string> lines{"Restart the computer to finish the installation: these files are in use, and "
                                 "their new versions take their places at the restart:"};
  for (const std::string& target : result.at_restart) lines.push_back(target);
  return lines;
}

std::vector<std::string> DescribeStop(const RunResult& result) {
  std::string installed, not_installed;
  const auto append = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
  for (const ComponentOutcome& c : result.components) {
    if (c.files_done && (!c.registration_due || c.registered)) {
      append(installed, c.name);
    } else if (c.files_done) {
      append(not_installed, c.name + " (its files copied, not registered)");
    } else if (c.files > 0) {
      append(not_installed, c.name + " (stopped after copying " + std::to_string(c.files_copied) +
                                (c.files_copied == 1 ? " file)" : " files)"));
    } else {
      append(not_installed, c.name);
    }
  }
  std::vector<std::string> lines{"The installation was stopped."};
  if (!installed.empty()) lines.push_back("Installed: " + installed + ".");
  if (!not_installed.empty()) lines.push_back("Not installed: " + not_installed + ".");
  return lines;
}

}  // namespace installer
