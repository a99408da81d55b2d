/*
 * Builds a JSON report of a run and writes it to a file. ReportJson writes the fields shared by
 * every command, then adds one section chosen by which alternative the report's outcome holds: an
 * installation run, a dry run, uninstalls or a check. Each section lists components with their
 * files, registration and outcome, followed by problems. All text passes through
 * Utf8FromDatabankValue. WriteReport writes to a temporary file beside the target, syncs it and
 * renames it into place.
 */
#include "installer/core/report.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>

#include "installer/core/copy.h"
#include "installer/core/utf8.h"
#include "platform/platform.h"

namespace installer {
namespace {

// Keys in the order written, so that a person reading a report finds the
// run first and its details after.
using Json = nlohmann::ordered_json;

// Text of databanks (the record, descriptors) is UTF-8 or, in older ones,
// Windows-1252; JSON holds UTF-8 only.
Json Text(const std::string& text) { return Utf8FromDatabankValue(text); }
// null for a text the run did not have.
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Text(text); }

// Each name matches its enumerator; a value outside the listed kinds gives "Unknown".
const char* KindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::CopyFailed: return "CopyFailed";
    case ProblemKind::CopyOntoItself: return "CopyOntoItself";
    case ProblemKind::ValueSkipped: return "ValueSkipped";
    case ProblemKind::ValueNotRead: return "ValueNotRead";
    case ProblemKind::NoFunctionServer: return "NoFunctionServer";
    case ProblemKind::NotLocked: return "NotLocked";
    case ProblemKind::NoSerial: return "NoSerial";
    case ProblemKind::EntryNotWritten: return "EntryNotWritten";
    case ProblemKind::ListChanged: return "ListChanged";
    case ProblemKind::ValueRefused: return "ValueRefused";
    case ProblemKind::NotRecorded: return "NotRecorded";
    case ProblemKind::NoRoom: return "NoRoom";
    case ProblemKind::OwnFile: return "OwnFile";
    case ProblemKind::NoLog: return "NoLog";
    case ProblemKind::NameTwin: return "NameTwin";
    case ProblemKind::FileMissing: return "FileMissing";
    case ProblemKind::FileChanged: return "FileChanged";
    case ProblemKind::RegistrationMissing: return "RegistrationMissing";
    case ProblemKind::RegistrationChanged: return "RegistrationChanged";
    case ProblemKind::NotVerified: return "NotVerified";
    case ProblemKind::BadRecord: return "BadRecord";
    case ProblemKind::NotInstalled: return "NotInstalled";
    case ProblemKind::NotRemoved: return "NotRemoved";
    case ProblemKind::RecordNotUpdated: return "RecordNotUpdated";
  }
  return "Unknown";
}

// Writes every field, even empty ones, so an empty component or file appears as "" rather than
// null; "text" is the DescribeProblem wording.
Json ProblemJson(const Problem& p) {
  return Json{{"kind", KindName(p.kind)}, {"component", Text(p.component)}, {"file", Text(p.file)},
              {"target", Text(p.target)}, {"cause", Text(p.cause)},         {"number", p.number},
              {"text", Text(DescribeProblem(p))}};
}

Json Problems(const std::vector<Problem>& problems) {
  Json list = Json::array();
  for (const Problem& p : problems) list.push_back(ProblemJson(p));
  return list;
}

// Both InstalledJson and AddDryRun treat these five kinds as the cause of a failed registration;
// in a dry run, other kinds that have a target become failed file entries.
bool IsRegistrationProblem(ProblemKind kind) {
  return kind == ProblemKind::NoFunctionServer || kind == ProblemKind::NotLocked || kind == ProblemKind::NoSerial ||
         kind == ProblemKind::EntryNotWritten || kind == ProblemKind::ValueRefused;
}

// --- an installation or a repair

Json FileJson(const FileOutcome& f) {
  // Indexed by the state's underlying value, in the order copied, skipped, failed.
  static constexpr const char* kStates[] = {"copied", "skipped", "failed"};
  Json file{{"file", Text(f.file)}, {"source", Text(f.source)}, {"target", Text(f.target)},
            {"state", kStates[static_cast<int>(f.state)]}};
  // Only a copied file has a size and CRC to report; other states write null for both.
  if (f.state == FileOutcome::State::Copied) {
    file["bytes"] = f.bytes;
    file["crc"] = CrcText(f.crc);
  } else {
    file["bytes"] = nullptr;
    file["crc"] = nullptr;
  }
  file["cause"] = TextOrNull(f.cause);
  return file;
}

Json InstalledJson(const ComponentOutcome& c, const RunResult& result) {
  // A component whose files were not all handled counts as failed from the start.
  bool failed = !c.files_done, copied = false;
  Json files = Json::array();
  for (const FileOutcome& f : c.file_outcomes) {
    files.push_back(FileJson(f));
    failed = failed || f.state == FileOutcome::State::Failed;
    copied = copied || f.state == FileOutcome::State::Copied;
  }
  Json registration = nullptr;
  if (c.registration_due) {
    std::string cause;
    for (const Problem& p : result.problems)
      if (p.component == c.name && IsRegistrationProblem(p.kind) && cause.empty()) cause = DescribeProblem(p);
    // Registered and stood gives "stood", registered gives "registered"; if not registered, no
    // cause gives "pending" and a cause gives "failed".
    const char* state = c.registered   ? (c.registration_stood ? "stood" : "registered")
                        : cause.empty() ? "pending"
                                        : "failed";
    registration = Json{{"state", state},
                        {"databank", TextOrNull(result.function_server_databank)},
                        {"number", c.registered ? Json(c.serial) : Json(nullptr)},
                        {"title", c.registered ? Text(c.title) : Json(nullptr)},
                        {"input", c.registered ? Text(c.input) : Json(nullptr)},
                        {"cause", TextOrNull(cause)}};
    // A registration that was due but not made makes the component incomplete.
    failed = failed || !c.registered;
  }
  // Any problem naming the component makes it incomplete; a problem with an empty component name
  // counts for none.
  for (const Problem& p : result.problems)
    failed = failed || (p.component == c.name && !c.name.empty());
  // A cancelled run marks every component "not installed", as does a component with no files whose
  // files were not done. Otherwise failed gives "incomplete". Two skipped files with a
  // registration that stood give "unchanged", and anything else gives "installed".
  const char* outcome = result.cancelled || (c.files == 0 && !c.files_done) ? "not installed"
                        : failed                                          ? "incomplete"
                        : !copied && !c.file_outcomes.empty() && (!c.registration_due || c.registration_stood)
                            ? "unchanged"
                            : "installed";
  return Json{{"name", Text(c.name)}, {"outcome", outcome}, {"files", files}, {"registration", registration}};
}

void AddInstallation(Json& j, const RunResult& r) {
  Json components = Json::array();
  for (const ComponentOutcome& c : r.components) components.push_back(InstalledJson(c, r));
  Json at_restart = Json::array();
  for (const std::string& target : r.at_restart) at_restart.push_back(Text(target));
  j["log"] = TextOrNull(r.log_path);
  j["function_server"] = TextOrNull(r.function_server_databank);
  j["finished"] = r.finished;
  j["stopped"] = r.stopped;
  j["cancelled"] = r.cancelled;
  // Derived from the list of targets left for a restart, not stored separately.
  j["restart_required"] = !r.at_restart.empty();
  j["at_restart"] = at_restart;
  j["components"] = components;
  j["check_problems"] = Problems(r.check_problems);
  j["problems"] = Problems(r.problems);
}

// --- a dry run: what a run would do, in the words of a run

void AddDryRun(Json& j, const DryRunOutcome& d) {
  // Lists each planned copy as "copied" with its planned size; the CRC is null because nothing was
  // copied.
  const InstallationPlan& plan = d.plan;
  Json components = Json::array();
  for (const std::string& name : d.components) {
    bool failed = false;
    Json files = Json::array();
    for (const PlannedCopy& c : plan.copies)
      if (c.component == name)
        files.push_back(Json{{"file", Text(c.file)}, {"source", Text(c.source)}, {"target", Text(c.target)},
                             {"state", "copied"}, {"bytes", c.size}, {"crc", nullptr}, {"cause", nullptr}});
    std::string registration_cause;
    // Any plan problem naming the component makes it incomplete. A registration problem gives the
    // cause; another problem with a target, except ValueNotRead, becomes a failed file entry.
    for (const Problem& p : plan.problems) {
      if (p.component != name) continue;
      failed = true;
      if (IsRegistrationProblem(p.kind)) {
        if (registration_cause.empty()) registration_cause = DescribeProblem(p);
      } else if (!p.target.empty() && p.kind != ProblemKind::ValueNotRead) {
        files.push_back(Json{{"file", Text(p.file)}, {"source", nullptr}, {"target", Text(p.target)},
                             {"state", "failed"}, {"bytes", nullptr}, {"crc", nullptr},
                             {"cause", Text(DescribeProblem(p))}});
      }
    }
    Json registration = nullptr;
    // There is no break, so if several planned registrations name the component, the last one
    // wins.
    for (const PlannedRegistration& r : plan.registrations)
      if (r.component == name)
        registration = Json{{"state", r.standing ? "stood" : "registered"}, {"databank", Text(r.databank)},
                            {"number", r.serial}, {"title", Text(r.title)}, {"input", Text(r.input)},
                            {"cause", nullptr}};
    // A failed registration is shown only when no registration was planned for the component.
    if (registration.is_null() && !registration_cause.empty())
      registration = Json{{"state", "failed"}, {"databank", TextOrNull(plan.function_server_databank)},
                          {"number", nullptr}, {"title", nullptr}, {"input", nullptr},
                          {"cause", Text(registration_cause)}};
    components.push_back(Json{{"name", Text(name)}, {"outcome", failed ? "incomplete" : "installed"},
                              {"files", files}, {"registration", registration}});
  }
  j["function_server"] = TextOrNull(plan.function_server_databank);
  j["components"] = components;
  j["problems"] = Problems(plan.problems);
}

// --- an uninstall

void AddUninstall(Json& j, const std::vector<UninstallReport>& reports) {
  // Both tables are indexed by the enum's underlying value.
  static constexpr const char* kFileStates[] = {"removed", "kept", "gone", "shared", "failed"};
  static constexpr const char* kRegistrationStates[] = {"none", "removed", "gone", "shared", "failed"};
  Json components = Json::array();
  std::vector<Problem> problems;
  for (const UninstallReport& r : reports) {
    Json files = Json::array();
    for (const UninstalledFile& f : r.files)
      files.push_back(Json{{"target", Text(f.target)}, {"bytes", f.bytes}, {"crc", CrcText(f.crc)},
                           {"state", kFileStates[static_cast<int>(f.state)]}, {"cause", TextOrNull(f.cause)}});
    Json registration = nullptr;
    const UninstalledRegistration& reg = r.registration;
    // A component with no function-server databank gets a null registration.
    if (!reg.databank.empty())
      registration = Json{{"state", kRegistrationStates[static_cast<int>(reg.state)]},
                          {"databank", Text(reg.databank)},
                          {"number", reg.number},
                          {"title", Text(reg.title)},
                          {"input", Text(reg.input)},
                          {"cause", TextOrNull(reg.cause)}};
    bool not_recorded = false, refused = false;
    for (const Problem& p : r.problems) {
      not_recorded = not_recorded || p.kind == ProblemKind::NotInstalled;
      refused = refused || p.kind == ProblemKind::BadRecord;
    }
    const bool nothing_done = r.done.empty() && r.kept.empty();
    // "not recorded" comes first, then "refused" for a damaged record or for problems when nothing
    // was done or kept, then "incomplete" for any other problem, then "uninstalled".
    const char* outcome = not_recorded                  ? "not recorded"
                          : refused || (!r.problems.empty() && nothing_done) ? "refused"
                          : !r.problems.empty()         ? "incomplete"
                                                        : "uninstalled";
    components.push_back(Json{{"name", Text(r.component)}, {"outcome", outcome}, {"files", files},
                              {"registration", registration}});
    // Gathers every component's problems, in report order, into the top-level list.
    problems.insert(problems.end(), r.problems.begin(), r.problems.end());
  }
  j["components"] = components;
  j["problems"] = Problems(problems);
}

// --- a check

constexpr const char* ConditionName(Condition condition) {
  switch (condition) {
    case Condition::Intact: return "intact";
    case Condition::Missing: return "missing";
    case Condition::Changed: return "changed";
    case Condition::Unreadable: return "unreadable";
  }
  return "unknown";
}

void AddVerification(Json& j, const Verification& v) {
  Json components = Json::array();
  for (const VerifiedComponent& c : v.components) {
    bool intact = true;
    Json files = Json::array();
    for (const VerifiedFile& f : c.files) {
      // The measured size and CRC are shown only when the file could be measured; otherwise they
      // are null.
      files.push_back(Json{{"target", Text(f.recorded.target)},
                           {"bytes", f.recorded.bytes},
                           {"crc", CrcText(f.recorded.crc)},
                           {"state", ConditionName(f.condition)},
                           {"found_bytes", f.measured ? Json(f.bytes) : Json(nullptr)},
                           {"found_crc", f.measured ? Json(CrcText(f.crc)) : Json(nullptr)},
                           {"cause", TextOrNull(f.cause)}});
      intact = intact && f.condition == Condition::Intact;
    }
    Json registration = nullptr;
    if (c.registered) {
      const VerifiedRegistration& r = c.registration;
      registration = Json{{"state", ConditionName(r.condition)},
                          {"databank", Text(r.databank)},
                          {"number", r.number != 0 ? Json(r.number) : Json(nullptr)},
                          {"recorded_number", r.recorded_number},
                          {"title", Text(r.title)},
                          {"input", Text(r.input)},
                          {"cause", TextOrNull(r.cause)}};
      intact = intact && r.condition == Condition::Intact;
    }
    // "not recorded" and "damaged" take precedence over the file and registration conditions.
    const char* outcome = !c.recorded         ? "not recorded"
                          : !c.damage.empty() ? "damaged"
                          : intact            ? "intact"
                                              : "not intact";
    components.push_back(Json{{"name", Text(c.name)},
                              {"outcome", outcome},
                              {"damage", TextOrNull(c.damage)},
                              {"files", files},
                              {"registration", registration}});
  }
  j["record"] = Text(v.record);
  j["components"] = components;
  j["problems"] = Problems(v.problems);
}

}  // namespace

// Formats UTC with milliseconds, truncated toward the past: 12:34:56.7899 becomes
// "T12:34:56.789Z". floor<days> also places times before 1970 on the right day.
std::string ReportTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

// A dry run never counts as a change. A run changes something when it made a registration that did
// not already stand or copied any file; an uninstall does when it removed a registration or a
// file. Any other outcome gives false.
bool ReportChanged(const RunReport& report) {
  if (report.dry_run) return false;
  if (const auto* run = std::get_if<RunResult>(&report.outcome)) {
    for (const ComponentOutcome& c : run->components) {
      if (c.registered && !c.registration_stood) return true;
      for (const FileOutcome& f : c.file_outcomes)
        if (f.state == FileOutcome::State::Copied) return true;
    }
  } else if (const auto* uninstalls = std::get_if<std::vector<UninstallReport>>(&report.outcome)) {
    for (const UninstallReport& r : *uninstalls) {
      if (r.registration.state == UninstalledRegistration::State::Removed) return true;
      for (const UninstalledFile& f : r.files)
        if (f.state == UninstalledFile::State::Removed) return true;
    }
  }
  return false;
}

std::string ReportJson(const RunReport& report) {
  Json args = Json::array();
  for (const std::string& a : report.arguments) args.push_back(Text(a));
  Json j{{"format", kReportFormat},
         {"program", "oxu-install"},
         {"version", Text(report.version)},
         {"command", Text(report.command)},
         {"dry_run", report.dry_run},
         {"arguments", args},
         {"source", TextOrNull(report.source)},
         {"destination", TextOrNull(report.destination)},
         {"start", ReportTime(report.start)},
         {"end", ReportTime(report.end)},
         {"exit_status", report.exit_status},
         {"changed", ReportChanged(report)},
         {"result", TextOrNull(report.result)},
         {"error", TextOrNull(report.error)}};
  // The outcome is a variant, so at most one of these sections is added.
  if (const auto* run = std::get_if<RunResult>(&report.outcome)) AddInstallation(j, *run);
  if (const auto* dry = std::get_if<DryRunOutcome>(&report.outcome)) AddDryRun(j, *dry);
  if (const auto* uninstalls = std::get_if<std::vector<UninstallReport>>(&report.outcome)) AddUninstall(j, *uninstalls);
  if (const auto* check = std::get_if<Verification>(&report.outcome)) AddVerification(j, *check);
  // When no section was added, empty lists are written so that a reader always finds "components"
  // and "problems".
  if (!j.contains("components")) {
    j["components"] = Json::array();
    j["problems"] = Json::array();
  }
  // Utf8 leaves nothing to replace; should a text slip through, a report
  // with a replacement character beats none.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void WriteReport(const std::string& path, const RunReport& report) {
  const std::string json = ReportJson(report);
  // Beside the report, so that the rename stays on its file system.
  const std::string temporary = path + ".oxu-" + std::to_string(platform::ProcessId()) + ".tmp";
  try {
    platform::FileGuard file(platform::Open(temporary, platform::OpenMode::CreateNew));
    platform::Write(file.get(), json);
    // Syncs before the rename, so the renamed file holds the data after a crash.
    platform::Sync(file.get());
    platform::Close(file.release());  // a failure to close is a failure to write
    // The report appears under `path` only after writing, syncing and closing have all succeeded.
    platform::Rename(temporary, path);
  } catch (const std::exception&) {
    try {
      // On any failure the temporary file is removed, and the first exception is thrown again.
      platform::Remove(temporary);
    } catch (const std::exception&) {
      // Nothing was made, or it cannot go either: the first failure says why.
    }
    throw;
  }
}

}  // namespace installer
