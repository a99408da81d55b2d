// What went wrong in an installation, as data, and its one text form.
//
// A run goes on after every failed step and notes it as a Problem; front
// ends show the problems at the end (the window in a message box, the
// command line one per line, a log file). DescribeProblem is the only place
// that turns one into text, so they all read alike.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace installer {

enum class ProblemKind {
  CopyFailed,       // the system refused the copy of `file` to `target`; `cause` says why
  CopyOntoItself,   // `target` is the source file itself: copying would empty it
  ValueSkipped,     // the descriptor value `file` would lead out of its folder; `cause` says how
  ValueNotRead,     // the key `file` could not be read from the databank `target`
  NoFunctionServer, // the locator names no function-server databank: `component` was not registered
  NotLocked,        // the function-server databank `target` could not be locked: not registered
  NoSerial,         // no free number could be taken in `target`: not registered
  EntryNotWritten,  // the entry `file` (numbered `number`) was not written to `target`: not registered
  ListChanged,      // the chosen list had no item `number` (from 1) any more; `file` says for which pass
  ValueRefused,     // the descriptor's value of `file` cannot be written to `target`: not registered
  NotRecorded,      // what was installed could not be recorded in the record databank `target`
  NoRoom,           // the file system of `target` lacks room: `cause` says how much is needed and free
  OwnFile,          // `file` would overwrite `target`, a file of the installer's own; `cause` says which
  NoLog,            // the installation log could not be written: `cause` says why; `target` is the log
  NameTwin,         // the install source `target` also holds `file`, a name that differs only in case
  // Checking an installation by its record (verify.h), and uninstalling it:
  FileMissing,          // the recorded file `target` is not there
  FileChanged,          // the recorded file `target` is not as it was copied; `cause` says how
  RegistrationMissing,  // no member of `target` has the recorded Name `file` and its Input; `cause` may say why
  RegistrationChanged,  // the member `number` of `target` named `file` is not as registered; `cause` says how
  NotVerified,          // `target` (a file, or the databank holding the registration `file`) could not be read
  BadRecord,            // the record `target` could not be read or is damaged; `cause` says so, naming it
  NotInstalled,         // `component` is not recorded as installed in the record `target`
  NotRemoved,           // the file `target`, or with `number` the registration `file` in `target`, was not removed
  RecordNotUpdated,     // the uninstalled component's entries could not be removed from the record `target`
};

struct Problem {
  ProblemKind kind = ProblemKind::CopyFailed;
  std::string component;  // "" when the step concerned no single component
  std::string file;       // the file value, or the key read or written
  std::string target;     // the copy's target, or the databank read or written
  std::string cause;      // the system's text (see CauseText), or why a value was refused
  std::int32_t number = 0;

  bool operator==(const Problem&) const = default;
};

// The one text form of a failure's cause, for every place that shows one
// (problems, the log, the command line, the windows' failure boxes): the
// system's text, then what was attempted on which file:
// "No such file or directory (create copy C:\OXU\Core\core.bin)"; the step
// alone when the system gave no text ("lock"); what() of any other
// exception. A text that names the file elsewhere passes it as
// `named_file`, and the step on it leaves the path out:
// "Permission denied (open for reading)".
std::string CauseText(const std::exception& failure, const std::string& named_file = {});

// One line for a problem, beginning with its component's name:
// "Core.Component: file "\core.bin" was not copied to "C:\OXU\core.bin": ...".
std::string DescribeProblem(const Problem& problem);

// "The installation ended with 3 problems." ("1 problem"), or, for none,
// "The installation ended without problems."
std::string ProblemSummary(std::size_t count);

}  // namespace installer
