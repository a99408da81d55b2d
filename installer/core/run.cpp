#include "installer/core/run.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "databank/databank.h"
#include "installer/core/copy_target.h"
#include "installer/core/descriptor_keys.h"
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
  void Note(Problem problem) { result_.problems.push_back(std::move(problem)); }

  RunFrontEnd& ui_;
  RunResult result_;
};

RunResult Run::Go() {
  try {
    Show(kCaptionStart);
    ui_.SetProgressRange(0, 2 * ui_.ChosenCount());
    CopyPass();
    RegistrationPass();
  } catch (const FrontEndGone&) {
    result_.finished = false;
    return std::move(result_);
  }
  ui_.SetCaption(kCaptionEnd);
  ui_.SetProgress(ui_.ProgressMaximum());
  return std::move(result_);
}

void Run::CopyPass() {
  const int n = ui_.ChosenCount();
  for (int i = 0; i < n; ++i) {
    ui_.SetProgress(i);
    const std::string name = Take(i, "installed");
    Show("Install OXU; Installing " + name);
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
    platform::Copy(copy.source, copy.target);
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
  std::int32_t serial = 0;
  try {
    serial = databank::NextSerial(databank, keys::kName);
  } catch (const std::exception& failure) {
    Note({ProblemKind::NoSerial, name, {}, databank, CauseText(failure)});
    return;
  }
  const std::string title = Read(name, name, keys::kOxuTitle);
  const std::string input = Read(name, name, keys::kInputFile);
  SetEntry(name, databank, serial, keys::kName, title);
  SetEntry(name, databank, serial, keys::kInput, input);
  SetEntry(name, databank, serial, keys::kEnabled, keys::kEnabledValue);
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
