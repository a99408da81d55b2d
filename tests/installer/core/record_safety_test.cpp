// The record and uninstall under odd inputs, links planted after an
// installation, interrupted runs and shared folders: nothing of the
// installer's own is overwritten, nothing outside the destination removed,
// no registration half made or made twice.
#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "databank/databank.h"
#include "installer/core/check.h"
#include "installer/core/copy.h"
#include "installer/core/leftovers.h"
#include "installer/core/record.h"
#include "installer/core/uninstall.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

using installer::Problem;
using installer::ProblemKind;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Lines Kinds(const std::vector<Problem>& problems, ProblemKind kind) {
  Lines lines;
  for (const Problem& p : problems)
    if (p.kind == kind) lines.push_back(installer::DescribeProblem(p));
  return lines;
}

class RecordSafety : public RunTest {};

// A component file named like one of the installer's own files, by any
// spelling, is refused by the check and by the run; the file stays.
TEST_F(RecordSafety, TheInstallersOwnFilesAreNoTargets) {
  struct Case {
    const char* install_path;
    const char* file;
    const char* own;  // the file that stays, on C:
    const char* what;
  };
  const Case cases[] = {
      {"\\", "\\Functions.dat", "OXU/Functions.dat", "the function-server databank"},
      {"\\", "\\FUNCTIONS.DAT.", "OXU/Functions.dat", "the function-server databank"},
      {"\\Core\\..", "\\functions.dat", "OXU/Functions.dat", "the function-server databank"},
      {"\\", "\\Installed.Components", "OXU/Installed.Components", "the record of the installation"},
      {"\\.", "\\installed.COMPONENTS", "OXU/Installed.Components", "the record of the installation"},
      {"\\Core", "\\.oxu.lock", "OXU/Core/.oxu.lock", "a write lock of the databank engine"},
      {"\\Core", "\\.OXU.LOCK", "OXU/Core/.oxu.lock", "a write lock of the databank engine"},
      {"\\", "\\OXU Install 2003-07-05 12-00-00.log", "OXU/OXU Install 2003-07-05 12-00-00.log",
       "the installation log"},
  };
  sb.platform().SetClock(12, 0, 0);  // the log's name: 2003-07-05 12-00-00
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.install_path) + " " + c.file);
    databank::ResetState();
    fs::remove_all(sb.C("OXU"));
    MakeFolders({"OXU\\Core"});
    // The log goes to C:\OXU, the function-server databank is there too.
    WriteFile(sb.C("FileLoc"), Databank({"Temporary path=C:\\OXU", "OXUC_Function_Server_Databank=C:\\OXU\\Functions.dat"}));
    WriteFile(sb.C("OXU/Functions.dat"), Databank({"Name1=Old", "Input1=old", "Enabled1=Yes"}));
    WriteFile(sb.C("OXU/Installed.Components"), Databank({"Old.Component Files=0"}));
    WriteFile(sb.C("OXU/Core/.oxu.lock"), "");
    const std::string before = oxu_test::Sandbox::Read(sb.C(c.own));
    fs::remove_all(sb.C("src"));
    MakeFolders({"src"});
    WriteFile(sb.C("src/X.Component"), Databank({std::string("Install_path=") + c.install_path,
                                                 std::string("File1=") + c.file}));
    WriteFile(sb.C("src") / Native(c.file), "a component's file");
    ui.asked.clear();
    const installer::RunResult result = RunAll();
    ASSERT_EQ(ui.asked.size(), 1u);
    const Lines asked = Kinds(ui.asked[0], ProblemKind::OwnFile);
    ASSERT_EQ(asked.size(), 1u) << ::testing::PrintToString(Describe(ui.asked[0]));
    EXPECT_TRUE(Has(asked[0], std::string("that is ") + c.what)) << asked[0];
    EXPECT_EQ(Kinds(result.problems, ProblemKind::OwnFile).size(), 1u) << ::testing::PrintToString(Describe(result.problems));
    if (std::string(c.own) != "OXU/Installed.Components" && !Has(c.own, "OXU Install")) {
      EXPECT_EQ(oxu_test::Sandbox::Read(sb.C(c.own)), before);
    }
    EXPECT_FALSE(Has(oxu_test::Sandbox::Read(sb.C(c.own)), "a component's file"));
  }
}

// Two files of one component that land on one target: copied once,
// recorded once, removed once.
TEST_F(RecordSafety, TwoFilesOfOneComponentOnOneTargetAreOne) {
  Add({{"A.Component", "Install_path=\\Core", "File1=\\one\\x.bin", "File2=\\two\\X.BIN", "File3=\\y.bin"}});
  MakeFolders({"OXU\\Core"});
  const installer::RunResult result = RunAll();
  EXPECT_EQ(Describe(result.problems), Lines{});
  EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"Core/x.bin=content of \\one\\x.bin", "Core/y.bin=content of \\y.bin"}));
  const auto record = installer::ReadRecord("C:\\OXU", "A.Component");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->files.size(), 2u);
  const installer::UninstallReport report = installer::Uninstall("C:\\OXU", "A", false);
  EXPECT_EQ(report.failures, Lines{});
  EXPECT_EQ(report.done.size(), 2u);
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
}

// The destination itself as the install path.
TEST_F(RecordSafety, InstallPathOfTheDestinationItself) {
  Add({{"A.Component", "Install_path=\\", "File1=\\a.bin"}});
  EXPECT_EQ(Describe(RunAll().problems), Lines{});
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"a.bin=content of \\a.bin"});
  EXPECT_EQ(installer::Uninstall("C:\\OXU", "A", false).failures, Lines{});
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
}

#ifndef _WIN32
// Links planted after an installation lead the uninstall nowhere: a folder
// of the destination made a link to another folder holding the same files,
// or a file made a link to a file elsewhere.
TEST_F(RecordSafety, LinksPlantedAfterTheInstallationLeadNowhere) {
  Add({{"A.Component", "Install_path=\\Core", "File1=\\a.bin"}, {"B.Component", "Install_path=\\B", "File1=\\b.bin"}});
  MakeFolders({"OXU\\Core", "OXU\\B"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  // The same bytes outside, where the links lead: a checksum would not tell.
  WriteFile(sb.C("Outside/a.bin"), Content("\\a.bin"));
  WriteFile(sb.C("Elsewhere/b.bin"), Content("\\b.bin"));
  fs::remove_all(sb.C("OXU/Core"));
  fs::create_directory_symlink(sb.C("Outside"), sb.C("OXU/Core"));
  fs::remove(sb.C("OXU/B/b.bin"));
  fs::create_symlink(sb.C("Elsewhere/b.bin"), sb.C("OXU/B/b.bin"));

  const installer::UninstallReport a = installer::Uninstall("C:\\OXU", "A", false);
  ASSERT_EQ(a.failures.size(), 1u);
  EXPECT_TRUE(Has(a.failures[0], "outside the destination")) << a.failures[0];
  EXPECT_TRUE(Has(a.failures[0], "nothing was removed")) << a.failures[0];
  const installer::UninstallReport b = installer::Uninstall("C:\\OXU", "B", false);
  EXPECT_EQ(b.failures, Lines{});
  EXPECT_EQ(b.kept, Lines{"C:\\OXU\\B\\b.bin"});
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("Outside/a.bin")), Content("\\a.bin"));
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("Elsewhere/b.bin")), Content("\\b.bin"));
}

// The destination named by its Linux path at the uninstall is the same
// destination.
TEST_F(RecordSafety, DestinationByItsLinuxPath) {
  Add({{"A.Component", "Install_path=\\Core", "File1=\\a.bin"}});
  MakeFolders({"OXU\\Core"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  const installer::UninstallReport report = installer::Uninstall(sb.C("OXU").string(), "A", false);
  EXPECT_EQ(report.failures, Lines{});
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
}

// Descriptors whose names differ only in case are one component on
// Windows: listed once, and the check says so.
TEST_F(RecordSafety, ComponentsThatDifferOnlyInCaseAreListedOnce) {
  Add({{"Core.Component", "Install_path=\\Core", "File1=\\a.bin"}, {"core.component", "Install_path=\\Core", "File1=\\b.bin"}});
  MakeFolders({"OXU\\Core"});
  Start();
  ui.chosen = installer::ListComponents("C:\\src");
  ASSERT_EQ(ui.chosen, Lines{"Core.Component"});
  Run();
  ASSERT_EQ(ui.asked.size(), 1u);
  const Lines twins = Kinds(ui.asked[0], ProblemKind::NameTwin);
  ASSERT_EQ(twins.size(), 1u);
  EXPECT_TRUE(Has(twins[0], "\"core.component\", whose name differs only in case")) << twins[0];
  const auto record = installer::ReadRecord("C:\\OXU", "core.component");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->component, "core.component");
  EXPECT_EQ(record->files.size(), 1u);
}

// A repair keeps who may do what with the files it replaces.
TEST_F(RecordSafety, RepairKeepsOwnerGroupAndPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
  Add({{"A.Component", "Install_path=\\Core", "File1=\\a.bin"}});
  MakeFolders({"OXU\\Core"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  const fs::path installed = sb.C("OXU/Core/a.bin");
  ASSERT_EQ(::chown(installed.c_str(), 2345, 2346), 0);
  ASSERT_EQ(::chmod(installed.c_str(), 0640), 0);
  WriteFile(sb.C("src/a.bin"), "a new version");
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(oxu_test::Sandbox::Read(installed), "a new version");
  EXPECT_EQ(st.st_uid, 2345u);
  EXPECT_EQ(st.st_gid, 2346u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The room of every file system a target folder lies on: a small mount
// inside the destination runs full before the destination does.
TEST_F(RecordSafety, RoomOfEveryFileSystemOfTheTargets) {
  MakeFolders({"OXU\\Small", "OXU\\Big"});
  if (::mount("tmpfs", sb.C("OXU/Small").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{sb.C("OXU/Small")};
  Add({{"A.Component", "Install_path=\\Small", "File1=\\big.bin"}, {"B.Component", "Install_path=\\Big", "File1=\\b.bin"}});
  WriteFile(sb.C("src/big.bin"), std::string(512 * 1024, 'x'));
  ui.install_despite = false;
  RunAll();
  ASSERT_EQ(ui.asked.size(), 1u);
  const Lines room = Kinds(ui.asked[0], ProblemKind::NoRoom);
  ASSERT_EQ(room.size(), 1u) << ::testing::PrintToString(Describe(ui.asked[0]));
  EXPECT_TRUE(Has(room[0], "Small")) << room[0];
}
#endif

// A registration two components stand on, one behind a gap made by hand,
// and a member that an interrupted older run left half made.
TEST_F(RecordSafety, FunctionServerMembersAsOlderOrInterruptedRunsLeftThem) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a.bin", "Add_to_FS=yes", "OXU_title=Alpha", "Input_file=a.ini"}});
  MakeFolders({"OXU\\A"});
  // Name2 written, Input2 and Enabled2 not: the run completes it.
  WriteFile(FunctionServerFile(), Databank({"Name1=W", "Input1=w", "Enabled1=Yes", "Name2=Alpha"}));
  const installer::RunResult first = RunAll();
  EXPECT_EQ(Describe(first.problems), Lines{});
  EXPECT_EQ(Entries(FunctionServerFile()),
            (Lines{"Enabled1=Yes", "Enabled2=Yes", "Input1=w", "Input2=a.ini", "Name1=W", "Name2=Alpha"}));
  EXPECT_TRUE(Has(ReadEngineFile(first.log_path), "completed its registration as 2")) << ReadEngineFile(first.log_path);

  // Someone moved the member behind a gap by hand: still found, and
  // removed without moving anything into its number.
  WriteFile(FunctionServerFile(), Databank({"Name1=W", "Input1=w", "Enabled1=Yes", "Name4=Alpha", "Input4=a.ini",
                                            "Enabled4=Yes"}));
  const installer::UninstallReport report = installer::Uninstall("C:\\OXU", "A", false);
  EXPECT_EQ(report.failures, Lines{});
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Input1=w", "Name1=W"}));
}

// A function-server databank that cannot be reached (a share offline):
// the uninstall removes nothing and keeps the record for a later try.
TEST_F(RecordSafety, UninstallWithoutTheFunctionServerKeepsEverything) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a.bin", "Add_to_FS=yes", "OXU_title=Alpha", "Input_file=a.ini"}});
  MakeFolders({"OXU\\A"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  const std::string registered = oxu_test::Sandbox::Read(FunctionServerFile());
  fs::rename(FunctionServerFile(), sb.C("Functions.offline"));
  const installer::UninstallReport report = installer::Uninstall("C:\\OXU", "A", false);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_TRUE(Has(report.failures[0], "does not exist or cannot be reached")) << report.failures[0];
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"A/a.bin=content of \\a.bin"});
  EXPECT_TRUE(installer::ReadRecord("C:\\OXU", "A.Component"));
  fs::rename(sb.C("Functions.offline"), FunctionServerFile());
  EXPECT_EQ(installer::Uninstall("C:\\OXU", "A", false).failures, Lines{});
  EXPECT_EQ(Entries(FunctionServerFile()), Lines{});
}

// A log that cannot be written: the run does nothing and says so; a run
// that the check stopped never ends its log "without problems".
TEST_F(RecordSafety, HonestEndings) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a.bin"}});
  MakeFolders({"OXU\\A"});
  WriteFile(sb.C("FileLoc"), Databank({"Temporary path=C:\\Nowhere", "OXUC_Function_Server_Databank=C:\\Functions.dat"}));
  installer::RunResult result = RunAll();
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].kind, ProblemKind::NoLog);
  EXPECT_TRUE(Has(installer::DescribeEnd(result), "Nothing was installed: the installation log could not be written"))
      << installer::DescribeEnd(result);

  databank::ResetState();
  MakeFolders({"Nowhere"});
  fs::remove_all(sb.C("OXU/A"));  // the check finds the target folder missing
  ui.install_despite = false;
  result = RunAll();
  const std::string log = ReadEngineFile(result.log_path);
  EXPECT_FALSE(Has(log, "without problems")) << log;
  EXPECT_TRUE(Has(log, "Nothing was installed: the check before copying found 1 step that would fail.")) << log;
}

TEST(DescribeEnd, SaysHowTheRunEnded) {
  installer::RunResult clean;
  clean.log_path = "x.log";
  installer::RunResult cancelled = clean, stopped = clean, gone = clean, problems = clean, restart = clean, no_log;
  cancelled.cancelled = true;
  cancelled.check_problems.resize(2);
  stopped.stopped = true;
  stopped.finished = false;
  stopped.problems.resize(1);
  gone.finished = false;
  problems.problems.resize(3);
  restart.at_restart = {"C:\\OXU\\a.dll"};
  no_log.log_failure = "Permission denied";
  EXPECT_EQ(installer::DescribeEnd(clean), "The installation ended without problems.");
  EXPECT_EQ(installer::DescribeEnd(cancelled), "Nothing was installed: the check before copying found 2 steps that would fail.");
  EXPECT_EQ(installer::DescribeEnd(stopped), "The installation was stopped before its end, with 1 problem.");
  EXPECT_EQ(installer::DescribeEnd(gone), "The installation did not finish: its window was closed.");
  EXPECT_EQ(installer::DescribeEnd(problems), "The installation ended with 3 problems.");
  EXPECT_EQ(installer::DescribeEnd(restart),
            "The installation ended without problems; a restart of the computer puts 1 file in place.");
  EXPECT_EQ(installer::DescribeEnd(no_log),
            "Nothing was installed: the installation log could not be written (Permission denied).");
}

// What stopped runs left beside the targets goes with the next run; what
// a live run is writing stays.
TEST_F(RecordSafety, LeftoversOfStoppedRunsAreRemoved) {
  Add({{"A.Component", "Install_path=\\Core", "File1=\\a.bin"}});
  MakeFolders({"OXU\\Core"});
  const fs::path core = sb.C("OXU/Core");
  installer::RunMark live;
  live.Enter("C:\\OXU\\Core");
  WriteFile(core / ".oxu-copy-99999-0badf00d-1.tmp", "half a copy");
  WriteFile(core / ".db.1a2b-0123456789ab.oxu-new", "half a rewrite");
  WriteFile(core / ".oxu-copy-123-2.tmp", "an older version's copy");  // no mark: stays
  WriteFile(core / (".oxu-copy-" + live.text() + "-7.tmp"), "a live run's copy");

  const installer::RunResult result = RunAll();
  EXPECT_EQ(Describe(result.problems), Lines{});
  EXPECT_FALSE(fs::exists(core / ".oxu-copy-99999-0badf00d-1.tmp"));
  EXPECT_FALSE(fs::exists(core / ".db.1a2b-0123456789ab.oxu-new"));
  EXPECT_TRUE(fs::exists(core / ".oxu-copy-123-2.tmp"));
  EXPECT_TRUE(fs::exists(core / (".oxu-copy-" + live.text() + "-7.tmp")));
  EXPECT_TRUE(Has(ReadEngineFile(result.log_path), "oxu-copy-99999-0badf00d-1.tmp")) << ReadEngineFile(result.log_path);
}

}  // namespace
}  // namespace core_test
