// The report of one oxu-install run as a JSON document, for software
// distribution tools, playbooks and scripts that act on what a run did:
// written at the end of every run (an installation or a repair, an
// uninstall, a check, a dry run), also of one that failed. Its fields are
// described in docs/deployment.md; "format" names their version, which
// grows only by new fields.
//
// Texts are UTF-8: the engine's bytes as they are where they form UTF-8,
// else read as Windows-1252 (the code page the engine's text is in).
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "installer/core/plan.h"
#include "installer/core/run.h"
#include "installer/core/uninstall.h"
#include "installer/core/verify.h"

namespace installer {

// The value of the report's "format".
inline constexpr int kReportFormat = 1;

// A dry run of an installation: the chosen components and the plan.
struct DryRunOutcome {
  std::vector<std::string> components;
  InstallationPlan plan;
};

struct RunReport {
  std::string version;                  // the program's
  std::string command;                  // "install", "repair", "uninstall" or "verify"
  bool dry_run = false;
  std::vector<std::string> arguments;   // the command line, after the program's name
  std::string source, destination;      // "" when the run had none (written as null)
  std::chrono::system_clock::time_point start, end;
  int exit_status = 0;
  std::string result;                   // the last line the run printed: how it ended
  std::string error;                    // why it could not run (bad usage, a folder missing); "" when it ran
  // What the run did; nothing when it could not run.
  std::variant<std::monostate, RunResult, DryRunOutcome, std::vector<UninstallReport>, Verification> outcome;
};

// The report as a JSON document (indented, ending with a line end).
std::string ReportJson(const RunReport& report);

// Whether the run changed the PC: copied a file, wrote a registration or
// removed either. Never for a dry run or a check.
bool ReportChanged(const RunReport& report);

// Writes the report to `path`, replacing what is there in one step (a
// reader sees the old report or the new one): written beside it under a
// name of its own, then renamed. Throws platform::Error naming the file.
void WriteReport(const std::string& path, const RunReport& report);

// "2026-05-04T09:15:02.125Z": a moment in UTC, as the report gives times.
std::string ReportTime(std::chrono::system_clock::time_point time);

}  // namespace installer
