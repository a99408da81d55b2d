// oxu-install: installs OXU components without a window, for deployment
// scripts and software-distribution tools.
//
//   oxu-install --list [--source DIR]
//   oxu-install [--source DIR] [--destination DIR] (--all | COMPONENT...) [--log FILE] [--dry-run] [--force]
//               [--report FILE]
//   oxu-install --uninstall [--destination DIR] [--dry-run] [--report FILE] COMPONENT...
//   oxu-install --verify [--destination DIR] [--report FILE] [COMPONENT...]
//
// The run is the window's (installer/core/run.h): the same copies,
// registrations, path checks and problems. Each caption is printed as a
// line with the progress before it; at the end the problems, one per line,
// or one line saying all went well, and the path of the run's own log. --log
// appends the same lines, each with the date and time, to FILE. When the
// check before the copies finds steps that would fail, nothing is installed
// unless --force is given.
// --verify checks an installation by its record alone; --report writes a
// JSON report (installer/core/report.h) at the end of every run but --list.
// Exit status: 0 all went well, 1 something failed (listed), 2 bad usage,
// 3010 all went well but files in use wait for a restart; for --verify 0
// intact, 1 missing or changed, 2 bad usage or a record that cannot be read.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#endif

#include "installer/core/components.h"
#include "installer/core/log.h"
#include "installer/core/paths.h"
#include "installer/core/plan.h"
#include "installer/core/problems.h"
#include "installer/core/record.h"
#include "installer/core/report.h"
#include "installer/core/run.h"
#include "installer/core/session.h"
#include "installer/core/uninstall.h"
#include "installer/core/verify.h"
#include "platform/platform.h"

namespace {

// 3010 is the code by which Windows installers say "done, restart
// required"; software-distribution tools read it so.
enum Status { kOk = 0, kFailed = 1, kUsage = 2, kRestartRequired = 3010 };

constexpr const char* kDefaultDestination = "C:\\OXU";

void PrintHelp(std::ostream& out) {
  out << "usage: oxu-install --list [--source DIR]\n"
         "       oxu-install [--source DIR] [--destination DIR] (--all | COMPONENT...) [--log FILE] [--dry-run]\n"
         "                   [--force] [--checksum] [--report FILE]\n"
         "       oxu-install --uninstall [--destination DIR] [--dry-run] [--report FILE] COMPONENT...\n"
         "       oxu-install --verify [--destination DIR] [--report FILE] [COMPONENT...]\n"
         "\n"
         "Installs OXU components without a window: copies each file of the chosen components from\n"
         "the install source folder to the install destination folder and registers those that ask\n"
         "for it in the function-server databank named by C:\\FileLoc, as the installer window does.\n"
         "\n"
         "--list              list the components of the source folder: name, TAB, description\n"
         "--source DIR        install source folder (default: this program's folder)\n"
         "--destination DIR   install destination folder (default: C:\\OXU); it must exist\n"
         "--all               install every component of the source folder\n"
         "COMPONENT           a component to install, with or without \".Component\", in any case\n"
         "--log FILE          append every line printed, with the date and time, to FILE\n"
         "--dry-run           print what would be copied and registered and what would fail;\n"
         "                    write nothing (with --uninstall: what would be removed)\n"
         "--force             install even when the check before the copies finds steps that\n"
         "                    would fail (without it, nothing is installed then)\n"
         "--checksum          at a repair, tell unchanged files by their contents (CRC-32C of\n"
         "                    source and target) instead of their lengths and times\n"
         "--uninstall         remove the components' files that are unchanged since they were\n"
         "                    copied (changed ones stay and are listed) and their registrations,\n"
         "                    as the record DIR\\Installed.Components of the destination says\n"
         "--verify            check the files and registrations of the named components (of every\n"
         "                    recorded component when none is named) against that record: one line\n"
         "                    per file or registration that is missing or changed, then a summary;\n"
         "                    reads nothing of the install source and writes nothing\n"
         "--report FILE       at the end of the run, also of one that failed, write a JSON report of\n"
         "                    it to FILE: each component's files and registration, every problem\n"
         "\n"
         "Every installation writes a log \"OXU Install <date> <time>.log\" in the databank engine's\n"
         "temporary folder and prints its path at the end.\n"
         "--help              this text\n"
         "--version           the version of oxu-install\n"
         "\n"
         "Exit status: 0 all went well, 1 something failed (listed), 2 bad usage,\n"
         "3010 all went well, but files in use are replaced at the next restart.\n"
         "With --verify: 0 everything is intact, 1 something is missing or changed,\n"
         "2 bad usage or a record that cannot be read.\n";
}

struct Options {
  bool list = false, all = false, dry_run = false, force = false, uninstall = false, verify = false,
       checksum = false;
  std::optional<std::string> source, destination, log, report;
  std::vector<std::string> components;
};

struct UsageError {
  std::string message;
};

// The value of an option given as "--name VALUE" or "--name=VALUE".
std::optional<std::string> OptionValue(const std::vector<std::string>& words, std::size_t& i, const std::string& name) {
  const std::string& word = words[i];
  if (word == name) {
    if (i + 1 >= words.size()) throw UsageError{name + " needs a value"};
    return words[++i];
  }
  if (word.rfind(name + "=", 0) == 0) return word.substr(name.size() + 1);
  return std::nullopt;
}

// Fills `o` as far as the words are good: a report is written even of a
// command line that is not (when --report came before the mistake).
void Parse(const std::vector<std::string>& words, Options& o) {
  bool options_end = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_end || word.empty() || word[0] != '-' || word == "-") {
      o.components.push_back(word);
      continue;
    }
    auto once = [&](std::optional<std::string>& slot, const char* name, std::optional<std::string> value) {
      if (slot) throw UsageError{std::string(name) + " is given twice"};
      if (value->empty()) throw UsageError{std::string(name) + " needs a value"};
      slot = std::move(value);
    };
    if (word == "--") {
      options_end = true;
    } else if (word == "--list") {
      o.list = true;
    } else if (word == "--all") {
      o.all = true;
    } else if (word == "--dry-run") {
      o.dry_run = true;
    } else if (word == "--force") {
      o.force = true;
    } else if (word == "--checksum") {
      o.checksum = true;
    } else if (word == "--uninstall") {
      o.uninstall = true;
    } else if (word == "--verify") {
      o.verify = true;
    } else if (auto v = OptionValue(words, i, "--source")) {
      once(o.source, "--source", std::move(v));
    } else if (auto v2 = OptionValue(words, i, "--destination")) {
      once(o.destination, "--destination", std::move(v2));
    } else if (auto v3 = OptionValue(words, i, "--log")) {
      once(o.log, "--log", std::move(v3));
    } else if (auto v4 = OptionValue(words, i, "--report")) {
      once(o.report, "--report", std::move(v4));
    } else {
      throw UsageError{"unknown option \"" + word + "\""};
    }
  }
  if (o.list) {
    if (o.all || !o.components.empty() || o.destination || o.log || o.dry_run || o.force || o.uninstall ||
        o.verify || o.report || o.checksum)
      throw UsageError{"--list takes only --source"};
  } else if (o.verify) {
    // A check reads the destination alone: no install source, nothing written but the report.
    if (o.uninstall || o.all || o.source || o.log || o.dry_run || o.force || o.checksum)
      throw UsageError{"--verify takes --destination, --report and components"};
  } else if (o.uninstall) {
    if (o.all || o.log || o.force || o.checksum)
      throw UsageError{"--uninstall takes --destination, --dry-run, --report and components"};
    if (o.components.empty()) throw UsageError{"no component given to --uninstall"};
  } else if (o.all && !o.components.empty()) {
    throw UsageError{"give either --all or components, not both"};
  } else if (!o.all && o.components.empty()) {
    throw UsageError{"no component given (name components, or --all)"};
  }
}

// Standard output, and the log file when there is one: each line as it
// comes, flushed, so a distribution tool sees how far an installation got.
class Output {
 public:
  Output() = default;
  ~Output() { platform::Close(log_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens `path` for appending; throws platform::Error.
  void OpenLog(const std::string& path) {
    log_ = platform::Open(path, platform::OpenMode::Append);
    log_path_ = path;
  }

  // A log that can no longer be written is said once on standard error and
  // closed; the installation goes on, and ends with status 1.
  void Line(const std::string& text) {
    std::cout << text << '\n' << std::flush;
    if (!log_) return;
    try {
      platform::Write(log_, Stamp() + text + "\r\n");
    } catch (const std::exception& failure) {
      std::cerr << "error: the log " << log_path_ << " could not be written: " << installer::CauseText(failure)
                << '\n';
      platform::Close(log_);
      log_ = nullptr;
      log_failed_ = true;
    }
  }
  bool log_failed() const { return log_failed_; }

 private:
  static std::string Stamp() {
    const platform::LocalTime t = platform::Now();
    return installer::DateText(t) + " " + installer::TimeText(t) + " ";
  }

  platform::File* log_ = nullptr;
  std::string log_path_;
  bool log_failed_ = false;
};

// The run's front end on a console: the chosen components never change,
// each caption is a line with the progress before it, there are no events.
class ConsoleFrontEnd : public installer::RunFrontEnd {
 public:
  ConsoleFrontEnd(std::vector<std::string> chosen, installer::Session& session, std::string destination, Output& out)
      : chosen_(std::move(chosen)), session_(session), destination_(std::move(destination)), out_(out) {}

  int ChosenCount() override { return static_cast<int>(chosen_.size()); }
  std::optional<std::string> ChosenAt(int index) override {
    if (index < 0 || index >= ChosenCount()) return std::nullopt;
    return chosen_[static_cast<std::size_t>(index)];
  }
  installer::Session& InstallSession() override { return session_; }
  std::string DestinationFolder() override { return destination_; }
  void SetCaption(const std::string& caption) override {
    // The end caption comes just before the run fills the bar.
    const int percent = caption == installer::kCaptionEnd ? 100
                        : maximum_ > minimum_      ? (value_ - minimum_) * 100 / (maximum_ - minimum_)
                                                   : 0;
    char progress[16];
    std::snprintf(progress, sizeof progress, "[%3d%%] ", percent);
    out_.Line(progress + caption);
    // For the tests of interrupted runs only: the program dies at the step
    // whose caption begins with the variable's text, as a PC switched off
    // there would stop it.
    static const std::optional<std::string> kill_at = platform::GetEnv("OXU_INSTALL_TEST_KILL_AT");
    if (kill_at && !kill_at->empty() && caption.rfind(*kill_at, 0) == 0) {
#ifdef _WIN32
      ::TerminateProcess(::GetCurrentProcess(), 137);
#else
      ::raise(SIGKILL);
#endif
    }
  }
  void SetProgressRange(int minimum, int maximum) override {
    if (maximum <= minimum) return;  // no room: keep the range in force
    minimum_ = minimum;
    maximum_ = maximum;
  }
  void SetProgress(int value) override { value_ = value; }
  int ProgressMaximum() override { return maximum_; }
  bool ProcessEvents() override { return true; }
  bool StopRequested() override { return stop_requested != 0; }

  // Set by SIGINT and SIGTERM: the run ends after the file being copied.
  static inline volatile std::sig_atomic_t stop_requested = 0;

  std::vector<std::string> KeptFiles() override { return kept_; }
  std::vector<std::string> kept_;

  bool InstallDespite(const std::vector<installer::Problem>& problems) override {
    for (const installer::Problem& p : problems) out_.Line("would fail: " + installer::DescribeProblem(p));
    out_.Line(force_ ? "Installing anyway (--force)." : "Nothing was installed: the check found steps that would fail "
                                                         "(--force installs anyway).");
    return force_;
  }
  bool force_ = false;

  bool CompareContents() override { return checksum_; }
  bool checksum_ = false;

 private:
  std::vector<std::string> chosen_;
  installer::Session& session_;
  std::string destination_;
  Output& out_;
  int minimum_ = 0, maximum_ = 100, value_ = 0;
};

// While a run goes on, SIGINT, SIGTERM, SIGHUP (a remote shell that
// drops) and SIGPIPE (output into `head`) stop it after the file being
// copied: the record is written for what was done and the log ends with its
// last line. The handlers do not restart an interrupted system call, so
// that a write that blocks (output that no one reads) gives way.
class StopSignals {
 public:
  StopSignals() {
#ifdef _WIN32
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
#else
    struct sigaction action {};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &action, nullptr);
#endif
  }
  ~StopSignals() {
#ifdef _WIN32
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#else
    // A broken output must not end the program while it says how the run ended.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
#endif
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static void Stop(int) { ConsoleFrontEnd::stop_requested = 1; }
};

// Says on standard error why the command cannot go on, notes it for the
// report, and gives the exit status.
int Refuse(installer::RunReport& report, int status, const std::string& message) {
  std::cerr << "error: " << message << '\n';
  report.error = message;
  return status;
}

int List(const std::string& source) {
  installer::Session session(source);
  std::vector<std::string> names;
  try {
    session.Start();
    names = installer::ListComponents(source);
  } catch (const std::exception& failure) {
    std::cerr << "error: the components in " << source << " could not be listed: " << installer::CauseText(failure)
              << '\n';
    return kFailed;
  }
  Status status = kOk;
  for (const std::string& name : names) {
    std::string description;
    try {
      description = installer::ComponentDescription(session, name);
    } catch (const std::exception& failure) {
      std::cerr << "error: the description of " << name << " could not be read: " << installer::CauseText(failure)
                << '\n';
      status = kFailed;
    }
    std::cout << name << '\t' << description << '\n';
  }
  return status;
}

int DryRun(const std::vector<std::string>& chosen, installer::Session& session, const std::string& destination,
           Output& out, installer::RunReport& report) {
  installer::DryRunOutcome& dry = report.outcome.emplace<installer::DryRunOutcome>();
  dry.components = chosen;
  dry.plan = installer::PlanInstallation(chosen, session, destination);
  const installer::InstallationPlan& plan = dry.plan;
  for (const installer::PlannedCopy& c : plan.copies)
    out.Line("copy " + c.source + " -> " + c.target + " (" + std::to_string(c.size) + " bytes)");
  for (const installer::PlannedRegistration& r : plan.registrations)
    if (r.standing)
      out.Line(r.component + " is already registered in " + r.databank + " as number " + std::to_string(r.serial));
    else if (r.completes)
      out.Line("complete the registration of " + r.component + " in " + r.databank + " as number " +
               std::to_string(r.serial) + ", which an interrupted installation left unfinished (Input" +
               std::to_string(r.serial) + "=" + r.input + ")");
    else
      out.Line("register " + r.component + " in " + r.databank + " as number " + std::to_string(r.serial) +
             " (Name" + std::to_string(r.serial) + "=" + r.title + ", Input" + std::to_string(r.serial) + "=" +
             r.input + ")");
  for (const installer::Problem& p : plan.problems) out.Line("would fail: " + installer::DescribeProblem(p));
  const std::size_t n = plan.problems.size();
  auto count = [](std::size_t k, const char* one, const char* many) {
    return std::to_string(k) + ' ' + (k == 1 ? one : many);
  };
  report.result = "Dry run: " + count(plan.copies.size(), "copy", "copies") + ", " +
                  count(plan.registrations.size(), "registration", "registrations") + ", " +
                  (n == 0 ? std::string("no step would fail.") : count(n, "step", "steps") + " would fail.");
  out.Line(report.result);
  return n == 0 && !out.log_failed() ? kOk : kFailed;
}

// The destination as the engine names it, so that its record resolves
// there and not under the install source: a relative path, or on Linux a
// path of the system, as the path on the drive map's drive or share that
// holds it (see platform::AbsolutePath). nullopt, said on standard error,
// when it cannot be one: refused before anything is copied. (The source
// needs no such care: the names resolved against it are its own.)
std::optional<std::string> Folder(const std::string& option, const std::string& given, installer::RunReport& report) {
  try {
    return platform::AbsolutePath(given);
  } catch (const std::exception& failure) {
    Refuse(report, kUsage, option + ": " + installer::CauseText(failure));
    return std::nullopt;
  }
}

// An installation over components the record holds already is a repair.
bool IsRepair(const std::string& destination, const std::vector<std::string>& chosen) {
  try {
    for (const installer::RecordedComponent& recorded : installer::ReadRecords(destination))
      for (const std::string& name : chosen)
        if (installer::ComponentKey(name) == installer::ComponentKey(recorded.record.component)) return true;
  } catch (const std::exception&) {
    // The run says what is wrong with the record; it replaces a damaged one.
  }
  return false;
}

int Install(const Options& o, installer::RunReport& report) {
  const std::string source = o.source.value_or(platform::ProgramDir());
  std::string destination = o.destination.value_or(kDefaultDestination);
  if (!o.list) {
    const std::optional<std::string> folder = Folder("--destination", destination, report);
    if (!folder) return kUsage;
    destination = *folder;
    report.source = source;
    report.destination = destination;
  }

  if (!installer::IsFolder(source)) return Refuse(report, kUsage, "--source: the folder " + source + " does not exist");
  if (o.list) return List(source);
  if (!installer::IsFolder(destination))
    return Refuse(report, kUsage,
                  "--destination: the folder " + destination + " does not exist (oxu-install creates no folders)");

  // A dry run writes nothing: not even the engine's first use, which may
  // note its temporary folder in the locator, runs.
  installer::Session session(source);
  try {
    if (!o.dry_run) session.Start();
  } catch (const std::exception& failure) {
    return Refuse(report, kFailed, "the databank engine could not start: " + installer::CauseText(failure));
  }

  std::vector<std::string> available;
  try {
    available = installer::ListComponents(source);
  } catch (const std::exception& failure) {
    return Refuse(report, kFailed,
                  "the components in " + source + " could not be listed: " + installer::CauseText(failure));
  }
  std::vector<std::string> chosen;
  if (o.all) {
    if (available.empty()) return Refuse(report, kUsage, "--all: " + source + " holds no component (*.Component)");
    chosen = available;
  } else {
    const installer::ComponentSelection selection = installer::SelectComponents(available, o.components);
    if (!selection.unknown.empty())
      return Refuse(report, kUsage,
                    "unknown component \"" + selection.unknown.front() + "\": " + source +
                        " holds no such descriptor (see oxu-install --list)");
    chosen = selection.chosen;
  }
  if (IsRepair(destination, chosen)) report.command = "repair";

  Output out;
  if (o.log) {
    // A FIFO would hold the run until something reads it, a device or a
    // folder is no log: refused before anything else happens.
    if (const platform::FileInfo info = platform::Stat(*o.log); info.exists && !info.regular)
      return Refuse(report, kUsage, "--log: " + *o.log + " is not a regular file");
    try {
      out.OpenLog(*o.log);
    } catch (const std::exception& failure) {
      return Refuse(report, kUsage,
                    "--log: the file " + *o.log + " cannot be opened: " + installer::CauseText(failure));
    }
  }
  if (o.dry_run) return DryRun(chosen, session, destination, out, report);

  ConsoleFrontEnd front_end(chosen, session, destination, out);
  front_end.force_ = o.force;
  front_end.checksum_ = o.checksum;
  if (o.log) front_end.kept_.push_back(*o.log);
  if (o.report) front_end.kept_.push_back(*o.report);
  const StopSignals signals;
  const installer::RunResult& result =
      report.outcome.emplace<installer::RunResult>(installer::RunInstallation(front_end));
  if (result.stopped)
    for (const std::string& line : installer::DescribeStop(result)) out.Line(line);
  if (!result.cancelled) {
    for (const installer::Problem& p : result.problems) out.Line(installer::DescribeProblem(p));
    for (const std::string& line : installer::DescribeRestart(result)) out.Line(line);
  }
  if (const std::string unchanged = installer::DescribeUnchanged(result); !unchanged.empty()) out.Line(unchanged);
  if (!result.log_path.empty()) out.Line("Log: " + result.log_path);
  // The last line says how the run ended, as the last line of its log does.
  report.result = installer::DescribeEnd(result);
  out.Line(report.result);
  if (!result.problems.empty() || result.cancelled || result.stopped || out.log_failed()) return kFailed;
  return result.at_restart.empty() ? kOk : kRestartRequired;
}

// Uninstalls each component in turn; a component that cannot be is said
// and the next one is tried.
int Uninstall(const Options& o, installer::RunReport& report) {
  const std::optional<std::string> destination_folder =
      Folder("--destination", o.destination.value_or(kDefaultDestination), report);
  if (!destination_folder) return kUsage;
  const std::string& destination = *destination_folder;
  report.destination = destination;
  report.source = o.source.value_or("");
  // The record's function-server name may be relative, as the locator gave it.
  installer::Session session(o.source.value_or(platform::ProgramDir()));
  try {
    session.Start();
  } catch (const std::exception& failure) {
    return Refuse(report, kFailed, "the databank engine could not start: " + installer::CauseText(failure));
  }
  Status status = kOk;
  auto& reports = report.outcome.emplace<std::vector<installer::UninstallReport>>();
  std::size_t problems = 0;
  std::set<std::string> done;  // "A" and "a.Component" name one component
  for (const std::string& component : o.components) {
    if (!done.insert(installer::ComponentKey(component)).second) continue;
    const installer::UninstallReport& one =
        reports.emplace_back(installer::Uninstall(destination, component, o.dry_run));
    for (const std::string& line : one.done) std::cout << component << ": " << line << '\n';
    for (const std::string& file : one.kept)
      std::cout << component << ": kept " << file << ": it changed since it was installed\n";
    for (const std::string& failure : one.failures) std::cerr << "error: " << component << ": " << failure << '\n';
    if (!one.failures.empty()) status = kFailed;
    problems += one.problems.size();
  }
  const std::string what = o.dry_run ? "The dry run of the uninstall" : "The uninstall";
  report.result = problems == 0 ? what + " ended without problems."
                                : what + " ended with " + std::to_string(problems) +
                                      (problems == 1 ? " problem." : " problems.");
  return status;
}

// Checks the installation by its record: the problems one per line (a
// record that cannot be used on standard error), then the summary.
int Verify(const Options& o, installer::RunReport& report) {
  const std::optional<std::string> destination_folder =
      Folder("--destination", o.destination.value_or(kDefaultDestination), report);
  if (!destination_folder) return kUsage;
  report.destination = *destination_folder;
  // A relative function-server name in the record resolves against the
  // program's folder, as an uninstall without --source resolves it.
  installer::Session session(platform::ProgramDir());
  session.Attach();
  const installer::Verification& verification =
      report.outcome.emplace<installer::Verification>(installer::VerifyInstallation(*destination_folder, o.components));
  for (const installer::Problem& p : verification.problems) {
    if (p.kind == installer::ProblemKind::BadRecord)
      std::cerr << "error: " << installer::DescribeProblem(p) << '\n';
    else
      std::cout << installer::DescribeProblem(p) << '\n';
  }
  report.result = installer::DescribeVerification(verification);
  std::cout << report.result << '\n' << std::flush;
  switch (installer::VerdictOf(verification)) {
    case installer::Verdict::Intact:
      return kOk;
    case installer::Verdict::NotIntact:
      return kFailed;
    case installer::Verdict::Unusable:
      return kUsage;
  }
  return kFailed;
}

// A report that could never be written is refused before the run, as a
// log is: a FIFO, a device or a folder at its path, or no folder for it.
std::string WhyNoReport(const std::string& path) {
  if (const platform::FileInfo info = platform::Stat(path); info.exists && !info.regular)
    return path + " is not a regular file";
  const std::string folder = platform::SplitLast(path).first;
  if (!folder.empty() && !installer::IsFolder(folder)) return "the folder " + folder + " does not exist";
  return {};
}

std::string CommandOf(const Options& o) {
  if (o.verify) return "verify";
  if (o.uninstall) return "uninstall";
  return "install";
}

// Ends the report and writes it; a report that cannot be written fails the
// run (status 1, unless it failed already).
int Finish(const Options& o, installer::RunReport& report, int status) {
  if (!o.report) return status;
  report.end = std::chrono::system_clock::now();
  report.exit_status = status;
  try {
    installer::WriteReport(*o.report, report);
  } catch (const std::exception& failure) {
    std::cerr << "error: --report: the file " << *o.report << " could not be written: "
              << installer::CauseText(failure) << '\n';
    return status == kOk || status == kRestartRequired ? kFailed : status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    PrintHelp(std::cerr);
    return kUsage;
  }
  for (const std::string& word : words) {
    if (word == "--help" || word == "-h") {
      PrintHelp(std::cout);
      return kOk;
    }
    if (word == "--version") {
      std::cout << "oxu-install " OXU_VERSION "\n";
      return kOk;
    }
  }
  installer::RunReport report;
  report.version = OXU_VERSION;
  report.arguments = words;
  report.start = std::chrono::system_clock::now();
  Options options;
  // A report that could never be written is refused before anything else.
  const auto report_refused = [&] {
    const std::string why = options.report ? WhyNoReport(*options.report) : std::string();
    if (!why.empty()) std::cerr << "error: --report: " << why << '\n';
    return !why.empty();
  };
  try {
    Parse(words, options);
  } catch (const UsageError& e) {
    std::cerr << "error: " << e.message << " (see oxu-install --help)\n";
    if (report_refused()) return kUsage;
    report.command = CommandOf(options);
    report.dry_run = options.dry_run;
    report.error = e.message;
    return Finish(options, report, kUsage);
  }
  if (report_refused()) return kUsage;
  report.command = CommandOf(options);
  report.dry_run = options.dry_run;
  int status = kFailed;
  try {
    if (options.verify)
      status = Verify(options, report);
    else if (options.uninstall)
      status = Uninstall(options, report);
    else
      status = Install(options, report);
  } catch (const std::exception& failure) {
    status = Refuse(report, kFailed, installer::CauseText(failure));
  }
  return Finish(options, report, status);
}
