/*
 * Turns Problems and failures into the texts users see. Text picks one sentence per ProblemKind
 * from the problem's fields. For unread values, Consequence adds what the run took them for.
 * DescribeProblem puts the component's name in front when there is one. CauseText turns an
 * exception into the system's reason followed by the step and path in parentheses, and
 * ProblemSummary gives the closing count.
 */
#include "installer/core/problems.h"

#include "installer/core/descriptor_keys.h"
#include "platform/platform.h"

namespace installer {
namespace {

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// What a value that could not be read was taken for, by its key.
std::string Consequence(const std::string& key) {
  // rfind(..., 0) == 0 tests for a prefix, and the length check makes the bare key fail. So only
  // keys that begin with keys::kFile and go on past it take this consequence.
  if (key.rfind(keys::kFile, 0) == 0 && key.size() > std::string(keys::kFile).size())
    return "so its files from there on were not copied";
  // Any key other than a numbered file key or the add-to-fs key, such as the install path, falls
  // to "taken as empty".
  if (key == keys::kAddToFs) return "so it was not registered";
  return "taken as empty";
}

std::string Text(const Problem& p) {
  switch (p.kind) {
    case ProblemKind::CopyFailed:
      return "file " + Quoted(p.file) + " was not copied to " + Quoted(p.target) + ": " + p.cause;
    case ProblemKind::CopyOntoItself:
      return "file " + Quoted(p.file) + " was not copied to " + Quoted(p.target) + ": that is the file itself";
    case ProblemKind::ValueSkipped:
      return "file " + Quoted(p.file) + " was skipped: " + p.cause;
    case ProblemKind::ValueNotRead:
      // Without a component, the value is the locator's, read before any component. The sentence
      // starts with a capital because DescribeProblem puts no name before it, as with NoRoom and
      // NoLog.
      if (p.component.empty())
        return "Could not read " + Quoted(p.file) + " from the locator " + Quoted(p.target) +
               ", taken as empty: " + p.cause;
      return "could not read " + Quoted(p.file) + ", " + Consequence(p.file) + ": " + p.cause;
    case ProblemKind::NoFunctionServer:
      return std::string("was not registered: the locator ") + Quoted(keys::kLocator) +
             " names no function-server databank (key " + Quoted(keys::kFunctionServerDatabank) + ")";
    case ProblemKind::NotLocked:
      return "was not registered: the function-server databank " + Quoted(p.target) + " could not be locked: " +
             p.cause;
    case ProblemKind::NoSerial:
      return "was not registered: no free number could be taken in the function-server databank " +
             Quoted(p.target) + ": " + p.cause;
    case ProblemKind::EntryNotWritten:
      // The entries written before it were taken back (a failure to take
      // one back is a problem of its own).
      return "was not registered under number " + std::to_string(p.number) + ": " + Quoted(p.file) +
             " was not written to " + Quoted(p.target) + ": " + p.cause;
    case ProblemKind::ValueRefused:
      return "was not registered: its " + Quoted(p.file) + " cannot be written to the function-server databank " +
             Quoted(p.target) + ": " + p.cause;
    case ProblemKind::ListChanged:
      // The text ends with a full stop of its own, unlike the sentences of the other kinds.
      return "\"To be installed:\" had no item " + std::to_string(p.number) + " any more when it was to be " +
             p.file + ": the list changed during the installation.";
    case ProblemKind::NotRecorded:
      return "what was installed could not be recorded in " + Quoted(p.target) + ": " + p.cause;
    case ProblemKind::NoRoom:
      return "The destination " + Quoted(p.target) + " has not enough room: " + p.cause;
    case ProblemKind::OwnFile:
      return "file " + Quoted(p.file) + " was not copied to " + Quoted(p.target) + ": that is " + p.cause +
             ", which the installer keeps";
    case ProblemKind::NameTwin:
      return "the install source " + Quoted(p.target) + " also holds " + Quoted(p.file) +
             ", whose name differs only in case: Windows holds one of the two, so only this one is installed";
    case ProblemKind::NoLog:
      // An empty target leaves out the log's name and the blank after it.
      return "The installation log " + (p.target.empty() ? std::string() : Quoted(p.target) + " ") +
             "could not be written: " + p.cause;
    case ProblemKind::FileMissing:
      return "file " + Quoted(p.target) + " is missing";
    case ProblemKind::FileChanged:
      return "file " + Quoted(p.target) + " changed: " + p.cause;
    case ProblemKind::RegistrationMissing:
      // The cause is optional here: without one, no colon follows.
      return "its registration " + Quoted(p.file) + " is missing from " + Quoted(p.target) +
             (p.cause.empty() ? std::string() : ": " + p.cause);
    case ProblemKind::RegistrationChanged:
      return "its registration " + Quoted(p.file) + " in " + Quoted(p.target) + " changed: " + p.cause;
    case ProblemKind::NotVerified:
      // A file value marks a registration that could not be checked; without one, the target is a
      // file.
      if (!p.file.empty())
        return "its registration " + Quoted(p.file) + " could not be checked in " + Quoted(p.target) + ": " + p.cause;
      return "file " + Quoted(p.target) + " could not be checked: " + p.cause;
    case ProblemKind::BadRecord:
      return p.cause;
    case ProblemKind::NotInstalled:
      return "is not recorded as installed in " + Quoted(p.target);
    case ProblemKind::NotRemoved:
      // A nonzero number marks a registration; number 0 marks a file.
      if (p.number != 0)
        return "its registration " + Quoted(p.file) + " (number " + std::to_string(p.number) +
               ") was not removed from " + Quoted(p.target) + ": " + p.cause;
      return "file " + Quoted(p.target) + " was not removed: " + p.cause;
    case ProblemKind::RecordNotUpdated:
      return "its entries could not be removed from the record " + Quoted(p.target) + ": " + p.cause;

  }
  // Every enumerator has a case above, so only a value outside them reaches this point, and its
  // cause alone stands.
  return p.cause;
}

}  // namespace

// The engine operation an error was raised in (error->operation()) is left
// out: it names the engine's own functions, which tell a user nothing that
// the step and the file do not.
std::string CauseText(const std::exception& failure, const std::string& named_file) {
  const auto* error = dynamic_cast<const platform::Error*>(&failure);
  // Any exception other than platform::Error gives its what() alone.
  if (!error) return failure.what();
  std::string where = error->step();
  // With the step "create copy", the path "C:\OXU\a.bin" and no named file, `where` becomes
  // "create copy C:\OXU\a.bin". Passing the same path as named_file leaves just "create copy".
  if (!error->path().empty() && error->path() != named_file) where += ' ' + error->path();
  if (error->reason().empty()) return where;
  return error->reason() + " (" + where + ')';
}

std::string DescribeProblem(const Problem& problem) {
  const std::string text = Text(problem);
  // Problems without a component, such as an unreadable locator value, show their text without a
  // prefix.
  return problem.component.empty() ? text : problem.component + ": " + text;
}

std::string ProblemSummary(std::size_t count) {
  if (count == 0) return "The installation ended without problems.";
  if (count == 1) return "The installation ended with 1 problem.";
  return "The installation ended with " + std::to_string(count) + " problems.";
}

}  // namespace installer
