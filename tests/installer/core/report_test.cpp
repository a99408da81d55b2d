// The report of a run as JSON, read back with the same library: every field
// of an installation's, an uninstall's and a check's, when a run counts as
// a change, texts outside ASCII, and writing the file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "installer/core/copy.h"
#include "installer/core/report.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Gives a checksum in the same form the report writes it: Crc32c over the bytes, seeded with 0,
// then turned into text by CrcText. The expectations below compare report fields to this, so both
// sides spell a checksum the same way.
std::string Crc(const std::string& bytes) {
  return installer::CrcText(installer::Crc32c(0, bytes.data(), bytes.size()));
}

// The start carries a milliseconds part, so the report's timestamps must keep milliseconds and the
// UTC "Z". Frame ends the run 1500 ms later, so 02.125 becomes 03.625 in the end stamp.
const std::chrono::system_clock::time_point kStart =
    std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 9h + 15min + 2s + 125ms;

// A report's frame, the run's own parts left to each test.
installer::RunReport Frame(const std::string& command) {
  // Every field Frame sets is echoed as given by the JSON. The outcome is left at its default for
  // each test to fill, and it alone decides "changed" and the component lists.
  installer::RunReport report;
  report.version = "1.2.3";
  report.command = command;
  report.arguments = {"--source", "C:\\src", "A", "B"};
  report.source = "C:\\src";
  report.destination = "C:\\OXU";
  report.start = kStart;
  report.end = kStart + 1500ms;
  // The exit status and result text are set by hand and are not derived from the outcome. That is
  // why every report built on Frame shows 1 and this one sentence.
  report.exit_status = 1;
  report.result = "The installation ended with 1 problem.";
  return report;
}

// Parses ReportJson's text with the same JSON library. Any test fails if the written report is not
// valid JSON.
json Parse(const installer::RunReport& report) { return json::parse(installer::ReportJson(report)); }

class ReportTest : public RunTest {};

// An installation with a copied, a skipped and a failed file and one
// registration: the frame, each component, each file and each problem.
TEST_F(ReportTest, InstallationFieldByField) {
  // Both of A's files are named a1.bin under different source folders, so both land on
  // C:\OXU\A\a1.bin and the second is skipped. B's b2.bin is removed from the source below, so its
  // copy fails.
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\other\\a1.bin", "Add_to_FS=yes",
        "OXU_title=Alpha", "Input_file=a.ini"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "File2=\\b2.bin"}});
  MakeFolders({"OXU\\A", "OXU\\B"});
  fs::remove(sb.C("src/b2.bin"));
  // RunAll's RunResult goes into the outcome, which selects the installation form of the report.
  installer::RunReport report = Frame("install");
  report.outcome = RunAll();
  const json j = Parse(report);

  // format and program are fixed by ReportJson itself; Frame sets neither.
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["program"], "oxu-install");
  EXPECT_EQ(j["version"], "1.2.3");
  EXPECT_EQ(j["command"], "install");
  EXPECT_EQ(j["dry_run"], false);
  EXPECT_EQ(j["arguments"], json({"--source", "C:\\src", "A", "B"}));
  EXPECT_EQ(j["source"], "C:\\src");
  EXPECT_EQ(j["destination"], "C:\\OXU");
  EXPECT_EQ(j["start"], "2026-05-04T09:15:02.125Z");
  EXPECT_EQ(j["end"], "2026-05-04T09:15:03.625Z");
  EXPECT_EQ(j["exit_status"], 1);
  // A copied file and a new registration make the run a change, even though B failed.
  EXPECT_EQ(j["changed"], true);
  EXPECT_EQ(j["result"], "The installation ended with 1 problem.");
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_TRUE(j["log"].is_string());
  // This is the databank named by the sandbox's FileLoc, the same path WritingTheFile finds there.
  EXPECT_EQ(j["function_server"], "C:\\Functions.dat");
  EXPECT_EQ(j["finished"], true);
  EXPECT_EQ(j["stopped"], false);
  EXPECT_EQ(j["cancelled"], false);
  EXPECT_EQ(j["restart_required"], false);
  EXPECT_EQ(j["at_restart"], json::array());
  ASSERT_EQ(j["check_problems"].size(), 1u);  // the check before the copies found b2.bin missing

  ASSERT_EQ(j["components"].size(), 2u);
  const json& a = j["components"][0];
  EXPECT_EQ(a["name"], "A.Component");
  EXPECT_EQ(a["outcome"], "installed");
  ASSERT_EQ(a["files"].size(), 2u);
  // A copied file reports the source's length and checksum, with a null cause.
  EXPECT_EQ(a["files"][0], json({{"file", "\\a1.bin"},
                                 {"source", "C:\\src\\a1.bin"},
                                 {"target", "C:\\OXU\\A\\a1.bin"},
                                 {"state", "copied"},
                                 {"bytes", Content("\\a1.bin").size()},
                                 {"crc", Crc(Content("\\a1.bin"))},
                                 {"cause", nullptr}}));
  EXPECT_EQ(a["files"][1]["state"], "skipped");
  EXPECT_EQ(a["files"][1]["target"], "C:\\OXU\\A\\a1.bin");
  // A skipped file has no length; its cause tells why it was skipped.
  EXPECT_TRUE(a["files"][1]["bytes"].is_null());
  EXPECT_EQ(a["files"][1]["cause"], "an earlier file of the component went to the same target");
  EXPECT_EQ(a["registration"], json({{"state", "registered"},
                                     {"databank", "C:\\Functions.dat"},
                                     {"number", 1},
                                     {"title", "Alpha"},
                                     {"input", "a.ini"},
                                     {"cause", nullptr}}));

  const json& b = j["components"][1];
  // One failed file makes B incomplete. B has no Add_to_FS, so its registration is null rather
  // than an object.
  EXPECT_EQ(b["outcome"], "incomplete");
  EXPECT_TRUE(b["registration"].is_null());
  EXPECT_EQ(b["files"][0]["state"], "copied");
  EXPECT_EQ(b["files"][1]["state"], "failed");
  EXPECT_EQ(b["files"][1]["target"], "C:\\OXU\\B\\b2.bin");
  // Only the prefix is fixed; the rest of the cause is the platform's error text, so it is not
  // compared.
  EXPECT_TRUE(b["files"][1]["cause"].get<std::string>().starts_with(
      "B.Component: file \"\\b2.bin\" was not copied to \"C:\\OXU\\B\\b2.bin\": "))
      << b["files"][1]["cause"];

  ASSERT_EQ(j["problems"].size(), 1u);
  const json& p = j["problems"][0];
  EXPECT_EQ(p["kind"], "CopyFailed");
  EXPECT_EQ(p["component"], "B.Component");
  EXPECT_EQ(p["file"], "\\b2.bin");
  EXPECT_EQ(p["target"], "C:\\OXU\\B\\b2.bin");
  EXPECT_FALSE(p["cause"].get<std::string>().empty());
  EXPECT_EQ(p["number"], 0);
  // The problem's text is the very string given as the failed file's cause.
  EXPECT_EQ(p["text"], b["files"][1]["cause"]);
}

// A change is a copy, a registration written, or a file or registration
// removed; a repair that found everything in place changed nothing.
TEST(Report, ChangedOnlyWhenSomethingWasCopiedRegisteredOrRemoved) {
  using State = installer::FileOutcome::State;
  // Builds a one-component RunResult holding one file in the given state. registered sets the
  // registration as both due and done. stood marks it as found already in place.
  const auto run = [](State state, bool registered, bool stood) {
    installer::RunResult result;
    installer::ComponentOutcome& c = result.components.emplace_back();
    c.name = "A.Component";
    c.files_done = true;
    // The fields go in order: file, source, target, state, two numbers, cause.
    c.file_outcomes.push_back({"\\a.bin", "C:\\src\\a.bin", "C:\\OXU\\a.bin", state, 0, 0, "unchanged since its copy"});
    c.registration_due = registered;
    c.registered = registered;
    c.registration_stood = stood;
    return result;
  };
  // Builds a one-component uninstall outcome with one file and the registration in the given
  // states.
  const auto uninstall = [](installer::UninstalledFile::State file, installer::UninstalledRegistration::State reg) {
    installer::UninstallReport r;
    r.component = "A.Component";
    r.files.push_back({"C:\\OXU\\a.bin", 1, 0, file, {}});
    r.registration.state = reg;
    r.registration.databank = "C:\\FS";
    return std::vector<installer::UninstallReport>{r};
  };
  using F = installer::UninstalledFile::State;
  using R = installer::UninstalledRegistration::State;
  struct Case {
    const char* name;
    // Uses the type of RunReport's outcome, so one case can hold a RunResult, a list of uninstall
    // reports or a Verification.
    decltype(installer::RunReport::outcome) outcome;
    bool dry_run;
    bool changed;
    const char* outcome_word;  // the component's
  };
  const Case cases[] = {
      {"a file copied", run(State::Copied, false, false), false, true, "installed"},
      {"registered anew", run(State::Skipped, true, false), false, true, "installed"},
      {"all skipped as unchanged, the registration standing", run(State::Skipped, true, true), false, false,
       "unchanged"},
      {"a file failed", run(State::Failed, false, false), false, false, "incomplete"},
      {"a file removed", uninstall(F::Removed, R::None), false, true, "uninstalled"},
      {"a registration removed", uninstall(F::Kept, R::Removed), false, true, "uninstalled"},
      {"all kept or gone", uninstall(F::Gone, R::Gone), false, false, "uninstalled"},
      {"a dry run of an uninstall", uninstall(F::Removed, R::Removed), true, false, "uninstalled"},
      {"a check", installer::Verification{}, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command is "install" for every case, so only the outcome and dry_run decide "changed";
    // the command does not.
    installer::RunReport report = Frame("install");
    report.outcome = c.outcome;
    report.dry_run = c.dry_run;
    EXPECT_EQ(installer::ReportChanged(report), c.changed);
    const json j = Parse(report);
    EXPECT_EQ(j["changed"], c.changed);
    // A check has no component outcome word, so its case carries nullptr and this is skipped.
    if (c.outcome_word) {
      EXPECT_EQ(j["components"][0]["outcome"], c.outcome_word);
    }
  }
}

// An uninstall's report: what became of each recorded file and of the
// registration, and a component that is not recorded.
TEST_F(ReportTest, Uninstall) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin", "File3=\\a3.bin", "Add_to_FS=yes",
        "OXU_title=Alpha", "Input_file=a.ini"}});
  MakeFolders({"OXU\\A"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  // a1 stays as installed and is removed. a2 is edited and so is kept. a3 is already gone before
  // the uninstall.
  oxu_test::Sandbox::Write(sb.C("OXU/A/a2.bin"), "edited");
  fs::remove(sb.C("OXU/A/a3.bin"));
  installer::RunReport report = Frame("uninstall");
  // An empty source is written as JSON null.
  report.source.clear();
  report.exit_status = 1;
  // Lower-case "a" still finds A.Component. "Nope" is not in the record and gives the NotInstalled
  // problem and the "not recorded" outcome.
  report.outcome = std::vector<installer::UninstallReport>{installer::Uninstall("C:\\OXU", "a", false),
                                                           installer::Uninstall("C:\\OXU", "Nope", false)};
  const json j = Parse(report);
  EXPECT_TRUE(j["source"].is_null());
  // a1 and the registration were removed, so the uninstall counts as a change although a2 was
  // kept.
  EXPECT_EQ(j["changed"], true);
  ASSERT_EQ(j["components"].size(), 2u);
  const json& a = j["components"][0];
  EXPECT_EQ(a["name"], "A.Component");
  EXPECT_EQ(a["outcome"], "uninstalled");
  ASSERT_EQ(a["files"].size(), 3u);
  EXPECT_EQ(a["files"][0], json({{"target", "C:\\OXU\\A\\a1.bin"},
                                 {"bytes", Content("\\a1.bin").size()},
                                 {"crc", Crc(Content("\\a1.bin"))},
                                 {"state", "removed"},
                                 {"cause", nullptr}}));
  EXPECT_EQ(a["files"][1]["state"], "kept");
  EXPECT_EQ(a["files"][1]["cause"], "it changed since it was installed");
  EXPECT_EQ(a["files"][2]["state"], "gone");
  EXPECT_EQ(a["registration"], json({{"state", "removed"},
                                     {"databank", "C:\\Functions.dat"},
                                     {"number", 1},
                                     {"title", "Alpha"},
                                     {"input", "a.ini"},
                                     {"cause", nullptr}}));
  EXPECT_EQ(j["components"][1]["name"], "Nope");
  EXPECT_EQ(j["components"][1]["outcome"], "not recorded");
  ASSERT_EQ(j["problems"].size(), 1u);
  EXPECT_EQ(j["problems"][0]["kind"], "NotInstalled");
  EXPECT_EQ(j["problems"][0]["component"], "Nope");
  // A NotInstalled problem names the record file as its target.
  EXPECT_EQ(j["problems"][0]["target"], "C:\\OXU\\Installed.Components");
}

// A check's report: the recorded and the found length and checksum of each
// file, the registration where it stands.
TEST_F(ReportTest, Verification) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin", "Add_to_FS=yes", "OXU_title=Alpha",
        "Input_file=a.ini"}});
  MakeFolders({"OXU\\A"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  // Only a2 is changed after the installation, so a1 stays intact and exactly one FileChanged
  // problem is expected.
  oxu_test::Sandbox::Write(sb.C("OXU/A/a2.bin"), "edited");
  installer::RunReport report = Frame("verify");
  report.outcome = installer::VerifyInstallation("C:\\OXU", {});
  const json j = Parse(report);
  EXPECT_EQ(j["command"], "verify");
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["record"], "C:\\OXU\\Installed.Components");
  const json& a = j["components"].at(0);
  EXPECT_EQ(a["outcome"], "not intact");
  EXPECT_TRUE(a["damage"].is_null());
  EXPECT_EQ(a["files"][0]["state"], "intact");
  EXPECT_EQ(a["files"][0]["found_crc"], a["files"][0]["crc"]);
  // bytes and crc come from the record of the original copy. found_bytes and found_crc describe
  // "edited", 6 bytes. The cause names both lengths.
  EXPECT_EQ(a["files"][1], json({{"target", "C:\\OXU\\A\\a2.bin"},
                                 {"bytes", Content("\\a2.bin").size()},
                                 {"crc", Crc(Content("\\a2.bin"))},
                                 {"state", "changed"},
                                 {"found_bytes", 6},
                                 {"found_crc", Crc("edited")},
                                 {"cause", "it holds 6 bytes, the record says " +
                                               std::to_string(Content("\\a2.bin").size())}}));
  EXPECT_EQ(a["registration"]["state"], "intact");
  EXPECT_EQ(a["registration"]["number"], 1);
  // The registration sits at the number the record holds, 1, so it counts as intact.
  EXPECT_EQ(a["registration"]["recorded_number"], 1);
  ASSERT_EQ(j["problems"].size(), 1u);
  EXPECT_EQ(j["problems"][0]["kind"], "FileChanged");
}

// The engine's texts are single bytes of the system's code page; the
// report is UTF-8 however they came.
TEST(Report, TextsAreUtf8) {
  installer::RunReport report = Frame("install");
  report.destination = "C:\\Caf\xE9 \x80";          // Windows-1252: "Café €"
  report.source = "C:\\Caf\xC3\xA9";               // UTF-8 already
  // Each string is judged as a whole: valid UTF-8 passes unchanged, and anything else has every
  // byte converted as Windows-1252.
  report.error = std::string("C:\\\xED\xA0\x80");  // no UTF-8 (a surrogate's bytes): read as Windows-1252
  const json j = Parse(report);
  EXPECT_EQ(j["destination"], "C:\\Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(j["source"], "C:\\Caf\xC3\xA9");
  EXPECT_EQ(j["error"], "C:\\\xC3\xAD\xC2\xA0\xE2\x82\xAC");
  // With a default outcome, components and problems are empty arrays rather than null.
  EXPECT_EQ(j["components"], json::array());
  EXPECT_EQ(j["problems"], json::array());
}

// The report replaces what is at its path in one step and leaves no
// temporary file; a folder that does not exist is named.
TEST_F(ReportTest, WritingTheFile) {
  installer::RunReport report = Frame("verify");
  // A file already at the target path checks that WriteReport replaces it.
  oxu_test::Sandbox::Write(sb.C("report.json"), "an older report");
  installer::WriteReport("C:\\report.json", report);
  EXPECT_EQ(json::parse(oxu_test::Sandbox::Read(sb.C("report.json")))["command"], "verify");
  // After the write, the whole sandbox root holds only FileLoc and report.json, so no temporary
  // file is left. The report's bytes equal ReportJson's output exactly.
  const Lines expected{"FileLoc=" + Databank({"OXUC_Function_Server_Databank=C:\\Functions.dat"}),
                       "report.json=" + installer::ReportJson(report)};
  EXPECT_EQ(Tree(sb.C()), expected);
  // Writing into a folder that does not exist must throw platform::Error naming the full path.
  // ADD_FAILURE catches a write that returns normally.
  try {
    installer::WriteReport("C:\\nowhere\\report.json", report);
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& e) {
    EXPECT_NE(std::string(e.what()).find("C:\\nowhere\\report.json"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace core_test
