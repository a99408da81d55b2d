// The installation run, for every front end (the window, oxu-install).
//
// In a first pass the run copies each file of every chosen component from
// the install source folder to the install destination folder (see
// copy_target.h for where each goes and which values are refused); in a
// second pass it registers each chosen component whose "Add_to_FS" is yes in
// the function-server databank that the locator "C:\FileLoc" names, under
// the next free number of the family "Name", holding that databank's write
// lock from the number to the last entry.
//
// Before the first copy the run checks what would fail (check.h) and, when
// something would, asks its front end whether to go on. Every step is
// tried; a step that fails is noted as a Problem and the run goes on with
// the next one. Copies are verified and atomic (copy.h), and put in place
// in batches (at the end of each component, and when a run stops or its
// front end goes): flushed to disk together, renamed, each folder flushed,
// so that what the record and the end report name is on disk. A component whose
// registration already stands is not registered again. Every run writes a
// log (log.h) and records what it copied and registered in the destination
// folder (record.h), which uninstall.h reads. The run reports its progress through its
// front end: a caption per step ("Install OXU; Copying file \core.bin"), and
// a progress value from 0 to twice the number of components.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/core/problems.h"
#include "installer/core/session.h"

namespace installer {

// What a run needs of the program that shows it. The run takes the list of
// chosen components once, at its start, and works on that list to its end
// whatever the front end's list becomes; it asks for the folders at each
// copy, and lets the front end process its events after each caption.
class RunFrontEnd {
 public:
  virtual ~RunFrontEnd() = default;

  // The chosen components, in the order they are to be handled. Read once,
  // at the start of the run; nullopt for an index the list does not have.
  virtual int ChosenCount() = 0;
  virtual std::optional<std::string> ChosenAt(int index) = 0;

  // The session, whose install source folder is read at every copy, and the
  // install destination folder text, read at every copy too.
  virtual Session& InstallSession() = 0;
  virtual std::string DestinationFolder() = 0;

  // The caption of the step under way.
  virtual void SetCaption(const std::string& caption) = 0;
  // The progress range: minimum 0, maximum twice the number of components.
  // A front end whose bar refuses a range without room keeps its previous one.
  virtual void SetProgressRange(int minimum, int maximum) = 0;
  virtual void SetProgress(int value) = 0;
  // The maximum in force; the run ends by setting the progress to it.
  virtual int ProgressMaximum() = 0;

  // Called after each caption but the last: lets the front end process its
  // pending events (repaint, input). Returns false when the front end has
  // gone away meanwhile; the run then ends at once and calls nothing more.
  virtual bool ProcessEvents() = 0;

  // Whether the user asked to stop the installation. Asked before each file
  // and each component: a stopped run ends after the file being copied,
  // registers nothing more, and says so in its result.
  virtual bool StopRequested() { return false; }

  // Asked once, before anything is copied, when the check of the run (see
  // check.h) found steps that would fail: true goes on ("Install anyway"),
  // false ends the run there, with nothing copied or registered ("Cancel").
  // Front ends that do not ask go on.
  virtual bool InstallDespite(const std::vector<Problem>& /*problems*/) { return true; }

  // Files of the front end's own that no component may overwrite (a log of
  // its own), besides the installer's (own_files.h).
  virtual std::vector<std::string> KeptFiles() { return {}; }

  // How a repair tells that a recorded file needs no copy. False (the
  // default): its target still has the length and last-write time the
  // record gives for the copy, and its source those it had when it was
  // copied; nothing is read. True: both files' contents still have the
  // recorded length and CRC-32C.
  virtual bool CompareContents() { return false; }
};

// What became of one file value of a component.
struct FileOutcome {
  enum class State {
    Copied,   // copied, verified and in place (or waiting for a restart: RunResult::at_restart)
    Skipped,  // not copied, and no failure: the same target as an earlier file of the component,
              // or a repair found it unchanged since it was copied (`cause` says which)
    Failed,   // not copied: `cause` says why (its Problem is in RunResult::problems too)
  };
  std::string file;            // the descriptor's value
  std::string source, target;
  State state = State::Copied;
  std::uint64_t bytes = 0;     // of the copy
  std::uint32_t crc = 0;       // CRC-32C of the copy
  std::string cause;           // why it was skipped or failed
};

// What became of one chosen component.
struct ComponentOutcome {
  std::string name;
  std::vector<FileOutcome> file_outcomes;  // in the order of its file values
  int files = 0;           // the file values the run came to
  int files_copied = 0;    // of them, copied
  int files_unchanged = 0; // of them, left by a repair as unchanged since they were copied
  bool files_done = false; // the run came to the end of its file values
  bool registration_due = false;  // its "Add_to_FS" is yes
  bool registered = false;        // its three entries were written, or stood already
  bool registration_stood = false;  // its registration stood before the run
  std::int32_t serial = 0;          // its number in the function-server databank, when registered
  std::string title, input;         // the Name and Input values registered
};

struct RunResult {
  // False when the front end went away during the run (it was not finished).
  bool finished = true;
  // True when the user stopped the run (StopRequested) before its end.
  bool stopped = false;
  // The chosen components as the run took them, in order.
  std::vector<ComponentOutcome> components;
  // The databank name the locator gave for the function-server databank
  // ("" when it names none or could not be read).
  std::string function_server_databank;
  // Every failed step, in the order they happened.
  std::vector<Problem> problems;
  // What the check before the copies found, and whether the front end then
  // cancelled the run (nothing was copied or registered).
  std::vector<Problem> check_problems;
  bool cancelled = false;
  // The run's log file ("" when none could be written; log_failure says why).
  std::string log_path, log_failure;
  // Targets that were in use: their verified copies take their places at
  // the next restart of the system (CopiedFile::at_restart).
  std::vector<std::string> at_restart;
};

// The captions of the run. The run shows kCaptionStart, then one caption per
// component and file, and ends with kCaptionEnd.
inline constexpr const char* kCaptionEnd = "Install OXU";
// "Innitalizing" is the caption's own spelling: scripts that watch the
// window wait for this text, letter for letter.
inline constexpr const char* kCaptionStart = "Install OXU; Innitalizing installation procedures";

// The end report of a stopped run: the header "The installation was
// stopped.", then "Installed: ..." and "Not installed: ..." (each only when
// it names a component), each not-installed component with how far it got.
std::vector<std::string> DescribeStop(const RunResult& result);

// The one line that says how the run ended, the last of the log and of
// oxu-install's output: it never says "without problems" of a run that was
// cancelled, stopped, cut short or had a problem.
std::string DescribeEnd(const RunResult& result);

// The end report's lines for files that wait for a restart: a header, then
// each target; none when no file waits.
std::vector<std::string> DescribeRestart(const RunResult& result);

// The line that says how many files a repair left as unchanged since they
// were copied; "" when it left none.
std::string DescribeUnchanged(const RunResult& result);

// The end report's line that names the run's log ("The installation log:
// <path>"); "" when the run wrote none.
std::string DescribeLog(const RunResult& result);

// Runs one installation through `front_end`. Throws nothing but what memory
// exhaustion throws.
RunResult RunInstallation(RunFrontEnd& front_end);

}  // namespace installer
