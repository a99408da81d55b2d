// What a run leaves besides its copies and registrations, through the
// recording front end: the log, the check before the copies, the record of
// the destination, and uninstalling by that record.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "installer/core/copy.h"
#include "installer/core/plan.h"
#include "installer/core/record.h"
#include "installer/core/uninstall.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

using installer::Problem;
using installer::ProblemKind;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<Descriptor> kTwo = {
    {"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin", "Add_to_FS=yes", "OXU_title=Alpha",
     "Input_file=a.ini"},
    {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta", "Input_file=b.ini"}};

// ---------------------------------------------------------------------------
// The log

TEST_F(RunTest, EveryRunWritesALogInTheTemporaryFolder) {
  Add(kTwo);
  MakeFolders({"OXU\\A"});  // no C:\OXU\B: b1.bin fails
  const installer::RunResult first = RunAll();
  ASSERT_FALSE(first.log_path.empty()) << first.log_failure;
  const std::string name = platform::SplitLast(first.log_path).second;
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(OXU Install \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.log)"))) << name;
  const std::string log = ReadEngineFile(first.log_path);
  const std::string crc = installer::CrcText(installer::Crc32c(0, Content("\\a1.bin").data(), Content("\\a1.bin").size()));
  for (const std::string& part :
       {std::string("Installation started on "), std::string("Source: C:\\src"), std::string("Destination: C:\\OXU"),
        std::string("Components: A.Component, B.Component"), std::string("Installing A.Component"),
        "Copied C:\\src\\a1.bin to C:\\OXU\\A\\a1.bin (" + std::to_string(Content("\\a1.bin").size()) +
            " bytes, CRC-32C " + crc + ")",
        std::string("Problem: B.Component: file \"\\b1.bin\" was not copied to \"C:\\OXU\\B\\b1.bin\""),
        std::string("A.Component: registered as 1 in C:\\Functions.dat"),
        std::string("B.Component: registered as 2 in C:\\Functions.dat"),
        std::string("Installation ended on ")})
    EXPECT_TRUE(Has(log, part)) << part << "\n" << log;

  // A second run of the same second writes a log of its own.
  const installer::RunResult second = RunAll();
  ASSERT_FALSE(second.log_path.empty());
  EXPECT_NE(second.log_path, first.log_path);
  const std::string log2 = ReadEngineFile(second.log_path);
  EXPECT_TRUE(Has(log2, "A.Component: already registered as 1")) << log2;
  EXPECT_TRUE(Has(log2, "B.Component: already registered as 2")) << log2;
}

// The dry run's plan knows a registration that stands: nothing would be written.
TEST_F(RunTest, PlanKnowsRegistrationsThatStand) {
  Add(kTwo);
  MakeFolders({"OXU\\A", "OXU\\B"});
  RunAll();
  const installer::InstallationPlan plan = installer::PlanInstallation(ui.chosen, ui.session, "C:\\OXU");
  ASSERT_EQ(plan.registrations.size(), 2u);
  EXPECT_TRUE(plan.registrations[0].standing);
  EXPECT_EQ(plan.registrations[0].serial, 1);
  EXPECT_TRUE(plan.registrations[1].standing);
  EXPECT_EQ(plan.registrations[1].serial, 2);
}

// ---------------------------------------------------------------------------
// Hostile files and long copies in a run

#ifndef _WIN32
// A FIFO among the sources fails as "not a regular file" (the run does not
// wait for a writer); a link at a target is replaced, not written through.
TEST_F(RunTest, FifoSourceAndLinkedTargetInARun) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\pipe.bin", "File2=\\a2.bin"}});
  fs::remove(sb.C("src/pipe.bin"));
  ASSERT_EQ(::mkfifo(sb.C("src/pipe.bin").c_str(), 0666), 0);
  MakeFolders({"OXU\\A"});
  WriteFile(sb.C("outside.txt"), "outside");
  fs::create_symlink(sb.C("outside.txt"), sb.C("OXU/A/a2.bin"));
  const installer::RunResult result = RunAll();

  EXPECT_EQ(ui.asked.size(), 1u);  // the check saw the FIFO first
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].kind, ProblemKind::CopyFailed);
  EXPECT_TRUE(Has(result.problems[0].cause, "not a regular file")) << result.problems[0].cause;
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("outside.txt")), "outside");
  EXPECT_FALSE(fs::is_symlink(sb.C("OXU/A/a2.bin")));
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"A/a2.bin=content of \\a2.bin"});
}
#endif

// A long copy lets the front end process its events between chunks, under
// the caption of the file; a front end that goes away meanwhile ends the run
// and the target stays as it was.
TEST_F(RunTest, LongCopyProcessesEventsBetweenChunks) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\big.bin"}});
  WriteFile(sb.C("src/big.bin"), std::string(4 << 20, 'b'));
  MakeFolders({"OXU\\A"});
  int during_copy = 0;
  ui.on_events = [&](const std::string& caption) {
    if (caption == "Install OXU; Copying file \\big.bin") ++during_copy;
  };
  installer::RunResult result = RunAll();
  EXPECT_GE(during_copy, 4);  // after the caption, and between the chunks
  EXPECT_EQ(std::count(ui.captions.begin(), ui.captions.end(), "Install OXU; Copying file \\big.bin"), 1);
  EXPECT_EQ(Describe(result.problems), Lines{});

  WriteFile(sb.C("OXU/A/big.bin"), "old");
  during_copy = 0;
  ui.on_events = [&](const std::string& caption) {
    if (caption == "Install OXU; Copying file \\big.bin" && ++during_copy == 3) ui.gone = true;
  };
  result = Run();
  EXPECT_FALSE(result.finished);
  EXPECT_EQ(ui.calls_after_gone, 0);
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"A/big.bin=old"});
}

// ---------------------------------------------------------------------------
// The check before the copies

TEST_F(RunTest, CheckFindsWhatWouldFailBeforeAnythingIsCopied) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\missing.bin", "File3=\\..\\..\\x.bin",
        "Add_to_FS=yes", "OXU_title=Alpha"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin"}});
  fs::remove(sb.C("src/missing.bin"));
  MakeFolders({"OXU\\A"});
  Start();
  ui.chosen = installer::ListComponents(ui.session.Source());
  ui.install_despite = false;
  const installer::RunResult result = Run();

  ASSERT_EQ(ui.asked.size(), 1u);
  const Lines asked = Describe(ui.asked[0]);
  ASSERT_EQ(asked.size(), 3u) << ::testing::PrintToString(asked);
  EXPECT_TRUE(Has(asked[0], "A.Component: file \"\\missing.bin\"")) << asked[0];
  EXPECT_TRUE(Has(asked[1], "A.Component: file \"\\..\\..\\x.bin\" was skipped")) << asked[1];
  EXPECT_TRUE(Has(asked[2], "B.Component: file \"\\b1.bin\"") && Has(asked[2], "C:\\OXU\\B")) << asked[2];
  EXPECT_EQ(Describe(result.check_problems), asked);
  // Cancelled: nothing copied, nothing registered, the run's end as always.
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
  EXPECT_FALSE(fs::exists(FunctionServerFile()));
  EXPECT_EQ(ui.captions.back(), "Install OXU");
  EXPECT_TRUE(Has(ReadEngineFile(result.log_path), "Cancelled before anything was copied."));

  // "Install anyway": the run goes on and meets the same problems.
  ui.install_despite = true;
  const installer::RunResult anyway = Run();
  EXPECT_FALSE(anyway.cancelled);
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"A/a1.bin=content of \\a1.bin"});
  EXPECT_EQ(anyway.problems.size(), 3u) << ::testing::PrintToString(Describe(anyway.problems));
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Name1=Alpha"}));
}

TEST_F(RunTest, CheckThatFindsNothingAsksNothing) {
  Add(kTwo);
  MakeFolders({"OXU\\A", "OXU\\B"});
  const installer::RunResult result = RunAll();
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(result.check_problems.empty());
  EXPECT_EQ(Describe(result.problems), Lines{});
}

// ---------------------------------------------------------------------------
// The record and uninstall

class UninstallTest : public RunTest {
 protected:
  // Installs kTwo after three earlier servers, so that A is 4 and B is 5.
  void InstallTwo() {
    Add(kTwo);
    MakeFolders({"OXU\\A", "OXU\\B"});
    oxu_test::Sandbox::Write(FunctionServerFile(), Databank({"Name1=W", "Input1=w", "Enabled1=Yes", "Name2=X",
                                                             "Input2=x", "Enabled2=Yes", "Name3=Y", "Input3=y",
                                                             "Enabled3=Yes"}));
    ASSERT_EQ(Describe(RunAll().problems), Lines{});
  }
  fs::path Record() const { return sb.C("OXU/Installed.Components"); }
};

TEST_F(UninstallTest, RecordHoldsWhatWasCopiedAndRegistered) {
  InstallTwo();
  const auto record = installer::ReadRecord("C:\\OXU", "A.Component");
  ASSERT_TRUE(record);
  ASSERT_EQ(record->files.size(), 2u);
  EXPECT_EQ(record->files[0].target, "C:\\OXU\\A\\a1.bin");
  EXPECT_EQ(record->files[0].bytes, Content("\\a1.bin").size());
  EXPECT_EQ(record->files[1].crc, installer::Crc32c(0, Content("\\a2.bin").data(), Content("\\a2.bin").size()));
  EXPECT_EQ(record->serial, 4);
  EXPECT_EQ(record->function_server, "C:\\Functions.dat");
  EXPECT_EQ(record->title, "Alpha");
  EXPECT_EQ(record->input, "a.ini");

  // A second run repairs a missing file and records nothing twice.
  fs::remove(sb.C("OXU/A/a2.bin"));
  EXPECT_EQ(Describe(RunAll().problems), Lines{});
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("OXU/A/a2.bin")), Content("\\a2.bin"));
  const auto again = installer::ReadRecord("C:\\OXU", "A.Component");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->files.size(), 2u);
  EXPECT_EQ(again->serial, 4);
  EXPECT_EQ(Entries(FunctionServerFile()).size(), 15u);
}

TEST_F(UninstallTest, RemovesUnchangedFilesAndTheRegistrationWithoutGaps) {
  InstallTwo();
  oxu_test::Sandbox::Write(sb.C("OXU/A/a2.bin"), "changed by the user");
  const Lines function_server = Entries(FunctionServerFile());

  // A dry run says what would happen and changes nothing.
  const installer::UninstallReport dry = installer::Uninstall("C:\\OXU", "a", true);
  EXPECT_EQ(dry.failures, Lines{});
  EXPECT_EQ(dry.done, (Lines{"would remove C:\\OXU\\A\\a1.bin",
                             "would remove its registration as 4 from C:\\Functions.dat (number 5 moves into it)"}));
  EXPECT_EQ(dry.kept, Lines{"C:\\OXU\\A\\a2.bin"});
  EXPECT_TRUE(fs::exists(sb.C("OXU/A/a1.bin")));
  EXPECT_EQ(Entries(FunctionServerFile()), function_server);

  const installer::UninstallReport report = installer::Uninstall("C:\\OXU", "A.Component", false);
  EXPECT_EQ(report.failures, Lines{});
  EXPECT_EQ(report.kept, Lines{"C:\\OXU\\A\\a2.bin"});
  EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"A/a2.bin=changed by the user", "B/b1.bin=content of \\b1.bin"}));
  // B moved from 5 into A's 4: the family counts every server again.
  EXPECT_EQ(Entries(FunctionServerFile()),
            (Lines{"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Enabled4=Yes", "Input1=w", "Input2=x", "Input3=y",
                   "Input4=b.ini", "Name1=W", "Name2=X", "Name3=Y", "Name4=Beta"}));
  EXPECT_FALSE(installer::ReadRecord("C:\\OXU", "A.Component"));

  // B is found where it went, and its removal leaves the three first.
  const installer::UninstallReport b = installer::Uninstall("C:\\OXU", "B.Component", false);
  EXPECT_EQ(b.failures, Lines{});
  EXPECT_EQ(b.done, (Lines{"removed C:\\OXU\\B\\b1.bin", "removed its registration as 4 from C:\\Functions.dat"}));
  EXPECT_EQ(Entries(FunctionServerFile()).size(), 9u);
  const installer::UninstallReport none = installer::Uninstall("C:\\OXU", "B.Component", false);
  ASSERT_EQ(none.failures.size(), 1u);
  EXPECT_TRUE(Has(none.failures[0], "\"B.Component\" is not recorded as installed")) << none.failures[0];
}

// Removing one component's entries leaves those of a component whose name
// holds its name.
TEST_F(UninstallTest, OtherComponentsKeepTheirRecord) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin"}, {"XA.Component", "Install_path=\\A", "File1=\\x.bin"}});
  MakeFolders({"OXU\\A"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  EXPECT_EQ(installer::Uninstall("C:\\OXU", "A.Component", false).failures, Lines{});
  EXPECT_FALSE(installer::ReadRecord("C:\\OXU", "A.Component"));
  const auto other = installer::ReadRecord("C:\\OXU", "XA.Component");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->files.size(), 1u);
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"A/x.bin=content of \\x.bin"});
  EXPECT_EQ(installer::Uninstall("C:\\OXU", "XA.Component", false).failures, Lines{});
  EXPECT_EQ(Entries(Record()), Lines{});
}

struct DamageCase {
  const char* name;
  const char* key;    // the entry to change
  const char* value;  // its new value; "" removes it
  const char* named;  // the entry the refusal names
};

class DamagedRecord : public UninstallTest, public ::testing::WithParamInterface<DamageCase> {};

// A record edited by hand is refused before anything is removed.
TEST_P(DamagedRecord, IsRefusedNamingTheEntry) {
  const DamageCase& c = GetParam();
  SCOPED_TRACE(c.name);
  InstallTwo();
  WriteFile(sb.C("secret.txt"), "secret");
  const std::string secret_crc = installer::CrcText(installer::Crc32c(0, "secret", 6));
  std::string value = std::regex_replace(c.value, std::regex("SECRETCRC"), secret_crc);
  Lines lines;
  for (const std::string& entry : Entries(Record())) {
    const std::string key = entry.substr(0, entry.find('='));
    if (key == c.key) continue;
    lines.push_back(entry);
  }
  if (!value.empty()) lines.push_back(std::string(c.key) + "=" + value);
  oxu_test::Sandbox::Write(Record(), Databank(lines));
  const Lines tree = Tree(sb.C("OXU"));
  const Lines function_server = Entries(FunctionServerFile());

  const installer::UninstallReport report = installer::Uninstall("C:\\OXU", "A.Component", false);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_TRUE(Has(report.failures[0], std::string("\"") + c.named + "\"")) << report.failures[0];
  EXPECT_TRUE(Has(report.failures[0], "nothing was removed")) << report.failures[0];
  EXPECT_TRUE(report.done.empty());
  EXPECT_EQ(Tree(sb.C("OXU")), tree);
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("secret.txt")), "secret");
  EXPECT_EQ(Entries(FunctionServerFile()), function_server);
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, DamagedRecord,
    ::testing::Values(
        DamageCase{"a file entry missing", "A.Component File1", "", "A.Component File1"},
        DamageCase{"the count missing", "A.Component Files", "", "A.Component Files"},
        DamageCase{"a count that is no number", "A.Component Files", "two", "A.Component Files"},
        DamageCase{"a count too small", "A.Component Files", "1", "A.Component Files"},
        DamageCase{"a length that is no number", "A.Component File2", "x 00000000 C:\\OXU\\A\\a2.bin",
                   "A.Component File2"},
        DamageCase{"a garbled checksum", "A.Component File2", "24 XYZ C:\\OXU\\A\\a2.bin", "A.Component File2"},
        DamageCase{"a value without its target", "A.Component File2", "24 00000000", "A.Component File2"},
        DamageCase{"a file outside the destination", "A.Component File2", "6 SECRETCRC C:\\secret.txt",
                   "A.Component File2"},
        DamageCase{"a file climbing out of the destination", "A.Component File2",
                   "6 SECRETCRC C:\\OXU\\..\\secret.txt", "A.Component File2"},
        DamageCase{"a number that is no number", "A.Component Registered", "four", "A.Component Registered"},
        DamageCase{"a registration without its title", "A.Component Title", "", "A.Component Title"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace core_test
