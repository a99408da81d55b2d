// The installation run through a recording front end: copies, registrations,
// captions and progress, the problems of failed steps, and runs that meet
// changes of the chosen list, a second run, or a front end that goes away.
#include <gtest/gtest.h>

#include <regex>

#include "databank/databank.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

using installer::Problem;
using installer::ProblemKind;

// ---------------------------------------------------------------------------
// Copies

struct CopyCase {
  // The test reads this label too: a name containing "replaced" makes it write a 5000-byte file at
  // OXU/A/a1.bin before the run.
  const char* name;
  std::vector<Descriptor> descriptors;
  Lines folders;      // on C:, made before the run (C:\OXU always is)
  // Each expected content is "content of " followed by the descriptor's File value exactly as
  // written, so a case with forward slashes expects "content of /Files/A/a1.bin".
  Lines destination;  // files under C:\OXU afterwards, "path=content"
};

// RunTest supplies the sandbox drive (sb), the recording front end (ui) and helpers such as Add,
// MakeFolders, Tree and RunAll; each instance receives one CopyCase.
class Copies : public RunTest, public ::testing::WithParamInterface<CopyCase> {};

// Steps run in this order: descriptors, then folders, then the optional old file, then a snapshot
// of the source. All of them must exist before the run so that they are part of the state the run
// starts from.
TEST_P(Copies, EachFileGoesUnderTheInstallPathWithItsOwnName) {
  const CopyCase& c = GetParam();
  Add(c.descriptors);
  MakeFolders(c.folders);
  // The old file is longer than any new content. If a copy overwrote it without truncating,
  // trailing 'x' characters would remain, and the whole-content tree comparison would fail.
  if (std::string(c.name).find("replaced") != std::string::npos)  // longer than the new one
    WriteFile(sb.C("OXU/A/a1.bin"), std::string(5000, 'x'));
  // The snapshot is taken after every file is in place, so the final check proves the run only
  // reads C:\src.
  const Lines source_before = Tree(sb.C("src"));

  const installer::RunResult result = RunAll();

  EXPECT_EQ(Tree(sb.C("OXU")), c.destination);
  EXPECT_EQ(Describe(result.problems), Lines{});
  EXPECT_TRUE(result.finished);
  // Whatever happened along the way, the last caption must be the bare title with no step text
  // after it.
  EXPECT_EQ(ui.captions.back(), "Install OXU");
  EXPECT_EQ(Tree(sb.C("src")), source_before);
}

// Test names use the case index, because the labels hold spaces and commas that gtest does not
// accept in parameter names. The cases show that File numbering stops at the first missing number,
// that a missing Install_path copies into the destination itself, and that an install path matches
// an existing folder in another letter case.
INSTANTIATE_TEST_SUITE_P(
    Run, Copies,
    ::testing::Values(
        CopyCase{"two components, three files each",
                 {{"Core.Component", "Install_path=\\Core", "File1=\\Files\\Core\\a.bin", "File2=\\Files\\Core\\b.bin",
                   "File3=\\Files\\Core\\c.ini"},
                  {"Tools.Component", "Install_path=\\Tools", "File1=\\Files\\Tools\\a.bin",
                   "File2=\\Files\\Tools\\d.bin", "File3=\\Files\\Tools\\e.txt"}},
                 {"OXU\\Core", "OXU\\Tools"},
                 {"Core/a.bin=content of \\Files\\Core\\a.bin", "Core/b.bin=content of \\Files\\Core\\b.bin",
                  "Core/c.ini=content of \\Files\\Core\\c.ini", "Tools/a.bin=content of \\Files\\Tools\\a.bin",
                  "Tools/d.bin=content of \\Files\\Tools\\d.bin", "Tools/e.txt=content of \\Files\\Tools\\e.txt"}},
        CopyCase{"a component without File1 copies nothing, the next one is handled",
                 {{"A.Component", "Install_path=\\A", "File2=\\a2.bin"},
                  {"B.Component", "Install_path=\\B", "File1=\\b1.bin"}},
                 {"OXU\\A", "OXU\\B"},
                 {"B/b1.bin=content of \\b1.bin"}},
        CopyCase{"the list of files ends at the first gap",
                 {{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File3=\\a3.bin"}},
                 {"OXU\\A"},
                 {"A/a1.bin=content of \\a1.bin"}},
        CopyCase{"no install path: into the destination itself",
                 {{"A.Component", "File1=\\Files\\a1.bin"}},
                 {},
                 {"a1.bin=content of \\Files\\a1.bin"}},
        CopyCase{"forward slashes and a deeper place",
                 {{"A.Component", "Install_path=/A/bin", "File1=/Files/A/a1.bin"}},
                 {"OXU\\A\\bin"},
                 {"A/bin/a1.bin=content of /Files/A/a1.bin"}},
        CopyCase{"an install path in other case finds its folder",
                 {{"A.Component", "Install_path=\\CORE", "File1=\\Files\\a1.bin"}},
                 {"OXU\\Core"},
                 {"Core/a1.bin=content of \\Files\\a1.bin"}},
        CopyCase{"a file that is there already is replaced",
                 {{"A.Component", "Install_path=\\A", "File1=\\a1.bin"}},
                 {"OXU\\A"},
                 {"A/a1.bin=content of \\a1.bin"}}),
    [](const auto& info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Registrations

struct RegisterCase {
  const char* name;
  std::vector<Descriptor> descriptors;
  Lines before;  // the function-server databank's lines; none: no file
  // This is how many runs happen back to back. Problems and the reported databank path are checked
  // after each run, so 2 tests that a repeated run adds nothing.
  int runs;
  Lines after;   // its entries afterwards, sorted
};

// Each instance receives one RegisterCase; expected entries are compared after the last run.
class Registers : public RunTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Registers, UnderTheNextFreeNumberOfTheNameFamily) {
  const RegisterCase& c = GetParam();
  // The trace shows the readable label in failures, because the generated test names are only
  // indices.
  SCOPED_TRACE(c.name);
  Add(c.descriptors);
  // The databank is written only when lines are given. An empty before list therefore means no
  // file exists, which is the "no file yet" case.
  if (!c.before.empty()) oxu_test::Sandbox::Write(FunctionServerFile(), Databank(c.before));
  for (int i = 0; i < c.runs; ++i) {
    const installer::RunResult result = RunAll();
    // The path comes from the locator the fixture provides. NoFunctionServer shows it empty once
    // that locator is removed or lacks the key.
    EXPECT_EQ(result.function_server_databank, "C:\\Functions.dat");
    EXPECT_EQ(Describe(result.problems), Lines{});
  }
  // Entries are compared sorted, so the order in which the run wrote them does not matter.
  EXPECT_EQ(Entries(FunctionServerFile()), c.after);
}

// B has Add_to_FS=no, so only A and C register, and they take consecutive free numbers. For
// example, with Name1 to Name4 taken, A gets 5 and C gets 6.
const std::vector<Descriptor> kThree = {
    {"A.Component", "Add_to_FS=yes", "OXU_title=Alpha", "Input_file=C:\\OXU\\A\\a.ini"},
    {"B.Component", "Add_to_FS=no", "OXU_title=Beta", "Input_file=C:\\OXU\\B\\b.ini"},
    {"C.Component", "Add_to_FS=yes", "OXU_title=Gamma", "Input_file=C:\\OXU\\C\\c.ini"}};

// Only Name entries count as taken: with Name1, Name2 and Input3 present, A gets 3 and overwrites
// Input3 and Enabled3. A title-less component writes no Name entry, so the next one takes the same
// number and its entries are the ones left. A standing registration is recognised by title and
// input together. Only "yes" in any letter case registers.
INSTANTIATE_TEST_SUITE_P(
    Run, Registers,
    ::testing::Values(
        RegisterCase{"no file yet: the first component gets 1", kThree, {}, 1,
                     {"Enabled1=Yes", "Enabled2=Yes", "Input1=C:\\OXU\\A\\a.ini", "Input2=C:\\OXU\\C\\c.ini",
                      "Name1=Alpha", "Name2=Gamma"}},
        RegisterCase{"Name1 to Name4 taken: 5 and 6 in list order", kThree,
                     {"Name1=W", "Name2=X", "Name3=Y", "Name4=Z"}, 1,
                     {"Enabled5=Yes", "Enabled6=Yes", "Input5=C:\\OXU\\A\\a.ini", "Input6=C:\\OXU\\C\\c.ini",
                      "Name1=W", "Name2=X", "Name3=Y", "Name4=Z", "Name5=Alpha", "Name6=Gamma"}},
        RegisterCase{"Input and Enabled entries do not count, their numbers are reused",
                     {kThree[0]},
                     {"Name1=W", "Name2=X", "Input3=old", "Enabled3=No", "Input9=x"}, 1,
                     {"Enabled3=Yes", "Input3=C:\\OXU\\A\\a.ini", "Input9=x", "Name1=W", "Name2=X", "Name3=Alpha"}},
        RegisterCase{"a gap in the Name family is filled", {kThree[0]}, {"Name1=W", "Name3=Y"}, 1,
                     {"Enabled2=Yes", "Input2=C:\\OXU\\A\\a.ini", "Name1=W", "Name2=Alpha", "Name3=Y"}},
        RegisterCase{"a second run finds both registrations standing and adds nothing", kThree, {}, 2,
                     {"Enabled1=Yes", "Enabled2=Yes", "Input1=C:\\OXU\\A\\a.ini", "Input2=C:\\OXU\\C\\c.ini",
                      "Name1=Alpha", "Name2=Gamma"}},
        RegisterCase{"a member with the same title but another input is another registration", {kThree[0]},
                     {"Name1=Alpha", "Input1=C:\\elsewhere.ini", "Enabled1=Yes"}, 2,
                     {"Enabled1=Yes", "Enabled2=Yes", "Input1=C:\\elsewhere.ini", "Input2=C:\\OXU\\A\\a.ini",
                      "Name1=Alpha", "Name2=Alpha"}},
        RegisterCase{"yes in any case registers; y and true do not",
                     {{"A.Component", "Add_to_FS=YES", "OXU_title=A"},
                      {"B.Component", "Add_to_FS=Yes", "OXU_title=B"},
                      {"C.Component", "Add_to_FS=y", "OXU_title=C"},
                      {"D.Component", "Add_to_FS=true", "OXU_title=D"},
                      {"E.Component", "Add_to_FS=yEs", "OXU_title=E"}},
                     {}, 1,
                     {"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Name1=A", "Name2=B", "Name3=E"}},
        RegisterCase{"no title: no Name entry, so the next one takes the same number",
                     {{"A.Component", "Add_to_FS=yes", "Input_file=a.ini"},
                      {"B.Component", "Add_to_FS=yes", "OXU_title=Beta", "Input_file=b.ini"}},
                     {}, 1,
                     {"Enabled1=Yes", "Input1=b.ini", "Name1=Beta"}},
        RegisterCase{"sorted list order, not descriptor order",
                     {{"zeta.Component", "Add_to_FS=yes", "OXU_title=Z"},
                      {"Alpha.Component", "Add_to_FS=yes", "OXU_title=A"},
                      {"beta.Component", "Add_to_FS=yes", "OXU_title=B"}},
                     {}, 1,
                     {"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Name1=A", "Name2=B", "Name3=Z"}}),
    [](const auto& info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Captions and progress

TEST_F(RunTest, CaptionsAndProgressValues) {
  // All three components copy files, but only B registers. The registration pass still shows a
  // caption for each component.
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"},
       {"C.Component", "Install_path=\\C", "File1=\\c1.bin", "Add_to_FS=no"}});
  // Every install-path folder exists, so no copy fails and the bar moves only by component.
  MakeFolders({"OXU\\A", "OXU\\B", "OXU\\C"});
  ui.value = 50;  // as an earlier run may have left the bar (of 0 to 100)

  const installer::RunResult result = RunAll();

  // All copies of every component come first, then the registration pass. The extra "Merging"
  // caption appears only for B, the one component with Add_to_FS=yes.
  EXPECT_EQ(ui.captions, (Lines{"Install OXU; Innitalizing installation procedures",
                                "Install OXU; Installing A.Component", "Install OXU; Copying file \\a1.bin",
                                "Install OXU; Copying file \\a2.bin", "Install OXU; Installing B.Component",
                                "Install OXU; Copying file \\b1.bin", "Install OXU; Installing C.Component",
                                "Install OXU; Copying file \\c1.bin", "Install OXU; Setting up A.Component",
                                "Install OXU; Setting up B.Component", "Install OXU; Merging B.Component with OXU",
                                "Install OXU; Setting up C.Component", "Install OXU"}));
  // One value per component, set before its caption: 0, 1, 2 while
  // copying, 2, 3, 4 while registering (one step behind), then the maximum.
  EXPECT_EQ(ui.values_at_captions, (std::vector<int>{50, 0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4}));
  // There is no 5: after the last registration the bar jumps to the maximum. The maximum of 6 is
  // twice the three components, one step per component in each pass.
  EXPECT_EQ(ui.values, (std::vector<int>{0, 1, 2, 3, 4, 6}));
  EXPECT_EQ(ui.minimum, 0);
  EXPECT_EQ(ui.maximum, 6);
  EXPECT_EQ(Describe(result.problems), Lines{});
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Name1=Beta"}));
  // The four files are a1, a2, b1 and c1.
  EXPECT_EQ(Tree(sb.C("OXU")).size(), 4u);
}

// Start is called without filling ui.chosen, so the run has nothing chosen, yet it still reports
// the databank path.
TEST_F(RunTest, EmptyListStillReadsTheLocatorAndFillsTheBar) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "Add_to_FS=yes", "OXU_title=A"}});
  Start();
  // The value is set after Start so that the test sees the run itself move the bar to its end.
  ui.value = 30;
  const installer::RunResult result = Run();

  EXPECT_EQ(ui.captions, (Lines{"Install OXU; Innitalizing installation procedures", "Install OXU"}));
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
  // With nothing registered, the function-server databank is never created.
  EXPECT_FALSE(fs::exists(FunctionServerFile()));
  EXPECT_EQ(result.function_server_databank, "C:\\Functions.dat");
  // A maximum of 0 is refused: the bar keeps 0 to 100 and ends full.
  EXPECT_EQ(ui.maximum, 100);
  // With no components the maximum would be 0, so the bar keeps its range and ends at 100.
  EXPECT_EQ(ui.value, 100);
  EXPECT_TRUE(result.problems.empty());
}

// ---------------------------------------------------------------------------
// Failed steps

TEST_F(RunTest, MissingDestinationFailsEveryCopyAndStillRegisters) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"}});
  // The destination folder does not exist, and the test never creates it.
  ui.destination = "C:\\Nowhere";
  const installer::RunResult result = RunAll();

  EXPECT_FALSE(fs::exists(sb.C("Nowhere")));  // no folder is made
  // The bar reaches its maximum of 4 (two components, two passes) even though every copy failed.
  EXPECT_EQ(ui.value, 4);
  // A failed copy does not stop the component's registration: B still takes number 1.
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Name1=Beta"}));
  // There is one problem per file, in copy order: two for A, then one for B.
  ASSERT_EQ(result.problems.size(), 3u);
  const Lines files = {"\\a1.bin", "\\a2.bin", "\\b1.bin"};
  const Lines targets = {"C:\\Nowhere\\A\\a1.bin", "C:\\Nowhere\\A\\a2.bin", "C:\\Nowhere\\B\\b1.bin"};
  for (std::size_t i = 0; i < 3; ++i) {
    const Problem& p = result.problems[i];
    EXPECT_EQ(p.kind, ProblemKind::CopyFailed);
    EXPECT_EQ(p.component, i < 2 ? "A.Component" : "B.Component");
    EXPECT_EQ(p.file, files[i]);
    EXPECT_EQ(p.target, targets[i]);
    EXPECT_NE(p.cause.find(targets[i]), std::string::npos) << p.cause;  // the system's words vary
  }
  // An rfind at position 0 that returns 0 checks a prefix: the component, the file and the target
  // are fixed text, and the system's cause follows the colon.
  EXPECT_EQ(installer::DescribeProblem(result.problems[0]).rfind(
                "A.Component: file \"\\a1.bin\" was not copied to \"C:\\Nowhere\\A\\a1.bin\": ", 0),
            0u);
}

struct ClimbCase {
  const char* install_path;
  const char* file;
  const char* reason;  // part of the problem's cause
};

class ClimbsOut : public RunTest, public ::testing::WithParamInterface<ClimbCase> {};

// A descriptor value that would lead out of its folder is skipped: nothing
// outside the source is read, nothing outside the destination written.
TEST_P(ClimbsOut, IsSkippedAndNoted) {
  const ClimbCase& c = GetParam();
  // Only the plain "\A" install path is harmless. In every other case the install path itself is
  // refused, and the bad value sits in File2.
  const bool path_safe = std::string(c.install_path) == "\\A";
  Add({{"A.Component", std::string("Install_path=") + c.install_path, "File1=\\a1.bin", std::string("File2=") + c.file,
        "File3=\\a3.bin"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin"}});
  // Folders exist wherever an escaping value would land. Without a refusal, a copy there would
  // succeed instead of failing for a missing folder.
  MakeFolders({"OXU\\A", "OXU\\B", "OXU\\Escaped", "OXU2", "Escaped", "secret"});
  // Decoy files are placed where the bad File2 values point: at the drive's root, beside the
  // source as src2, and in a separate folder.
  WriteFile(sb.C("outside.txt"), "outside");
  WriteFile(sb.C("src2/outside.txt"), "outside");
  WriteFile(sb.C("secret/outside.txt"), "outside");
  Start();
  // Every component in the source is chosen.
  ui.chosen = installer::ListComponents(ui.session.Source());
  Refusals record(sb.platform());  // refuses nothing; records every copy
  const installer::RunResult result = Run();

  for (const auto& [from, to] : record.copies) {
    EXPECT_EQ(from.rfind("C:\\src\\", 0), 0u) << from;
    EXPECT_EQ(from.find(".."), std::string::npos) << from;
    EXPECT_EQ(to.rfind("C:\\OXU\\", 0), 0u) << to;
    EXPECT_EQ(to.find(".."), std::string::npos) << to;
  }
  // With a safe install path, A copies a1 and a3 and B copies b1, which makes 3. A skipped File2
  // does not end A's list the way a gap would. Otherwise only B's b1 is copied.
  EXPECT_EQ(record.copies.size(), path_safe ? 3u : 1u);
  // A refused install path refuses each of the component's files.
  ASSERT_EQ(result.problems.size(), path_safe ? 1u : 3u) << ::testing::PrintToString(Describe(result.problems));
  for (const Problem& p : result.problems) {
    EXPECT_EQ(p.kind, ProblemKind::ValueSkipped);
    EXPECT_EQ(p.component, "A.Component");
    EXPECT_NE(p.cause.find(c.reason), std::string::npos) << p.cause;
  }
  // The problem names the offending File value exactly as written in the descriptor.
  if (path_safe) {
    EXPECT_EQ(result.problems[0].file, c.file);
  }
}

// A value without a leading separator would extend the folder's own name: C:\src joined with
// 2\outside.txt gives C:\src2\outside.txt, and "2" as an install path gives C:\OXU2.
// "\..\OXU\..\Escaped" passes back through OXU but still ends outside it.
INSTANTIATE_TEST_SUITE_P(
    Run, ClimbsOut,
    ::testing::Values(ClimbCase{"\\A", "\\..\\outside.txt", "leads out of the install source"},
                      ClimbCase{"\\A", "\\Files\\..\\..\\outside.txt", "leads out of the install source"},
                      ClimbCase{"\\A", "/../outside.txt", "leads out of the install source"},
                      ClimbCase{"\\A", "C:\\secret\\outside.txt", "\":\""},
                      ClimbCase{"\\A", "\\C:\\secret\\outside.txt", "\":\""},
                      ClimbCase{"\\A", "\\\\server\\share\\outside.txt", "network path"},
                      ClimbCase{"\\A", "2\\outside.txt", "own name"},
                      ClimbCase{"\\..\\Escaped", "\\a1.bin", "leads out of the install destination"},
                      ClimbCase{"\\..\\OXU\\..\\Escaped", "\\a1.bin", "leads out of the install destination"},
                      ClimbCase{"C:\\Escaped", "\\a1.bin", "\":\""},
                      ClimbCase{"2", "\\a1.bin", "own name"}),
    [](const auto& info) { return std::to_string(info.index); });

// The parameter holds the locator's lines; an empty list leaves no locator file at all.
class NoFunctionServer : public RunTest, public ::testing::WithParamInterface<Lines> {};

TEST_P(NoFunctionServer, FilesAreCopiedNothingIsRegistered) {
  // The fixture's locator is removed first, so only the parameter decides what the run finds.
  fs::remove(sb.C("FileLoc"));
  if (!GetParam().empty()) oxu_test::Sandbox::Write(sb.C("FileLoc"), Databank(GetParam()));
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "Add_to_FS=yes", "OXU_title=Alpha"},
       {"B.Component", "Add_to_FS=no"}});
  MakeFolders({"OXU\\A", "tmp"});
  const installer::RunResult result = RunAll();

  // An empty path is reported whenever the locator yields no databank.
  EXPECT_EQ(result.function_server_databank, "");
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"A/a1.bin=content of \\a1.bin"});
  // The captions of the registration pass are shown all the same.
  EXPECT_EQ(Lines(ui.captions.end() - 4, ui.captions.end()),
            (Lines{"Install OXU; Setting up A.Component", "Install OXU; Merging A.Component with OXU",
                   "Install OXU; Setting up B.Component", "Install OXU"}));
  // The whole drive is listed except the locator, the source, and any tmp entries beginning "OXU
  // Install ". Only the installed file may remain, which shows that no databank was written
  // anywhere.
  Lines drive = Tree(sb.C());
  std::erase_if(drive, [](const std::string& e) {
    return e.rfind("FileLoc=", 0) == 0 || e.rfind("src/", 0) == 0 || e.rfind("tmp/OXU Install ", 0) == 0;
  });
  EXPECT_EQ(drive, Lines{"OXU/A/a1.bin=content of \\a1.bin"});
  // Only A reports a problem; B has Add_to_FS=no, so it never needed the databank.
  EXPECT_EQ(Describe(result.problems),
            Lines{"A.Component: was not registered: the locator \"C:\\FileLoc\" names no function-server databank "
                  "(key \"OXUC_Function_Server_Databank\")"});
}

// The three cases are a missing locator, a locator without the key, and the key with an empty
// value.
INSTANTIATE_TEST_SUITE_P(Run, NoFunctionServer,
                         ::testing::Values(Lines{}, Lines{"Temporary path=C:\\tmp"},
                                           Lines{"OXUC_Function_Server_Databank="}),
    [](const auto& info) { return std::to_string(info.index); });

struct OntoItselfCase {
  const char* install_path;
  const char* file;
  const char* destination = "";  // after the source folder
};

// Each instance sets the destination to the source folder, optionally through a detour path.
class OntoItself : public RunTest, public ::testing::WithParamInterface<OntoItselfCase> {};

// The destination is the source folder, so a file's target is the file
// itself: copying would empty it before reading it.
TEST_P(OntoItself, IsRefused) {
  Add({{"A.Component", std::string("Install_path=") + GetParam().install_path, std::string("File1=") + GetParam().file}});
  // With the suffix "\Files\..", the destination C:\src\Files\.. and install path \Files give the
  // target C:\src\Files\..\Files\a1.bin, which is the source file itself.
  ui.destination = ui.session.Source() + GetParam().destination;
  const installer::RunResult result = RunAll();

  // The source file must still hold its original content, so nothing was truncated before it was
  // read.
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("src") / Native(GetParam().file)), Content(GetParam().file));
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].kind, ProblemKind::CopyOntoItself);
  const std::string line = installer::DescribeProblem(result.problems[0]);
  EXPECT_EQ(line.rfind("A.Component: file \"" + std::string(GetParam().file) + "\" was not copied to \"", 0), 0u);
  // The line starts with the component and file and ends with the fixed reason. The target text
  // between them depends on the case.
  EXPECT_TRUE(line.ends_with("\": that is the file itself")) << line;
}

// "\FILES" shows the install path being matched to the existing folder regardless of case.
INSTANTIATE_TEST_SUITE_P(Run, OntoItself,
                         ::testing::Values(OntoItselfCase{"", "\\a1.bin"}, OntoItselfCase{"\\Files", "\\Files\\a1.bin"},
                                           OntoItselfCase{"\\FILES", "\\Files\\a1.bin"},
                                           // One folder spelt two ways: only the files' identities tell.
                                           OntoItselfCase{"\\Files", "\\Files\\a1.bin", "\\Files\\.."}),
    [](const auto& info) { return std::to_string(info.index); });

// No other writer can come between a component's number and its entries:
// the function-server databank stays locked from the count to the last
// entry, and every read and write of the registration lies within. (The
// check before the copies reads it first, as any reader may, without the
// lock; the record written at the end takes its own databank's lock.)
TEST_F(RunTest, RegistrationHoldsTheFunctionServersLock) {
  // Both components register. Name1 already exists, so they take 2 and 3, and the old Input1
  // stays.
  Add({{"A.Component", "Add_to_FS=yes", "OXU_title=Alpha", "Input_file=a.ini"},
       {"B.Component", "Add_to_FS=yes", "OXU_title=Beta", "Input_file=b.ini"}});
  oxu_test::Sandbox::Write(FunctionServerFile(), Databank({"Name1=Old", "Input1=old.ini"}));
  Start();
  ui.chosen = installer::ListComponents(ui.session.Source());
  // From here on, the trace records open, lock and unlock events on Functions.dat.
  LockTrace trace(sb.platform(), "Functions.dat");
  Run();

  // Unlocked opens may only come before the first lock. After that there are exactly two locked
  // sections, one per registered component, each holding at least one open, followed only by
  // lock-unlock pairs with no open between them.
  EXPECT_TRUE(std::regex_match(trace.events, std::regex("( ?open)* ?lock( open)+ unlock lock( open)+ unlock( lock unlock)*"))) << trace.events;
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled2=Yes", "Enabled3=Yes", "Input1=old.ini", "Input2=a.ini",
                                                  "Input3=b.ini", "Name1=Old", "Name2=Alpha", "Name3=Beta"}));
}

struct RefusalCase {
  // This label is shown through SCOPED_TRACE, because the generated names are indices.
  const char* name;
  Lines function_server;  // its lines before the run; none: no file
  Lines refused;          // paths that contain one of these are refused
  std::vector<Problem> problems;  // cause: a part of the problem's cause
  Lines entries;          // of the function-server databank afterwards
  Lines installed;        // files under C:\OXU afterwards
};

class Refused : public RunTest, public ::testing::WithParamInterface<RefusalCase> {};

// A has two files and no registration; B has one file and registers. Each case refuses one path
// and checks what still happens.
TEST_P(Refused, StepIsNotedAndTheRunGoesOn) {
  const RefusalCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta", "Input_file=b.ini"}});
  MakeFolders({"OXU\\A", "OXU\\B"});
  if (!c.function_server.empty()) oxu_test::Sandbox::Write(FunctionServerFile(), Databank(c.function_server));
  Start();  // the engine's first use, which reads the locator, before the refusals
  ui.chosen = installer::ListComponents(ui.session.Source());
  // Refusals are installed only after Start and the component listing, so those reads are never
  // refused.
  Refusals refusals(sb.platform());
  refusals.refused = c.refused;
  const installer::RunResult result = Run();

  EXPECT_EQ(ui.captions.back(), "Install OXU");
  // The bar still ends at 4, the maximum for two components, in every case.
  EXPECT_EQ(ui.value, 4);
  EXPECT_EQ(Tree(sb.C("OXU")), c.installed);
  EXPECT_EQ(Entries(FunctionServerFile()), c.entries);
  ASSERT_EQ(result.problems.size(), c.problems.size()) << ::testing::PrintToString(Describe(result.problems));
  for (std::size_t i = 0; i < c.problems.size(); ++i) {
    const Problem& want = c.problems[i];
    const Problem& got = result.problems[i];
    EXPECT_EQ(got.kind, want.kind) << i;
    EXPECT_EQ(got.component, want.component) << i;
    EXPECT_EQ(got.file, want.file) << i;
    EXPECT_EQ(got.target, want.target) << i;
    EXPECT_EQ(got.number, want.number) << i;
    // Only a fragment of the cause is checked, because the rest comes from the platform.
    EXPECT_NE(got.cause.find(want.cause), std::string::npos) << got.cause;
  }
}

// These are the three files a full run installs. Cases select what remains by index; for example
// {kAll[1], kAll[2]} is everything but a1.bin.
const Lines kAll = {"A/a1.bin=content of \\a1.bin", "A/a2.bin=content of \\a2.bin", "B/b1.bin=content of \\b1.bin"};

// An unreadable a1 fails only that copy. An unreadable B.Component reports each key read
// (Install_path, File1, Add_to_FS), so B neither copies nor registers. An unreadable databank
// gives B no number. An unwritable one stops at Name1 with number 1. An unreadable locator reports
// the key with no component, then NoFunctionServer for B.
INSTANTIATE_TEST_SUITE_P(
    Run, Refused,
    ::testing::Values(
        RefusalCase{"a file that cannot be read",
                    {},
                    {"a1.bin"},
                    {{ProblemKind::CopyFailed, "A.Component", "\\a1.bin", "C:\\OXU\\A\\a1.bin", "Permission denied"}},
                    {"Enabled1=Yes", "Input1=b.ini", "Name1=Beta"},
                    {kAll[1], kAll[2]}},
        RefusalCase{"a descriptor that cannot be read",
                    {},
                    {"B.Component"},
                    {{ProblemKind::ValueNotRead, "B.Component", "Install_path", "B.Component", "Permission denied"},
                     {ProblemKind::ValueNotRead, "B.Component", "File1", "B.Component", "Permission denied"},
                     {ProblemKind::ValueNotRead, "B.Component", "Add_to_FS", "B.Component", "Permission denied"}},
                    {},
                    {kAll[0], kAll[1]}},
        RefusalCase{"a function-server databank that cannot be read: no number",
                    {"Name1=Old"},
                    {"Functions.dat"},
                    {{ProblemKind::NoSerial, "B.Component", "", "C:\\Functions.dat", "Permission denied"}},
                    {"Name1=Old"},
                    kAll},
        RefusalCase{"a function-server databank that cannot be written",
                    {},
                    {"Functions.dat"},
                    // The first entry fails: the other two are not tried.
                    {{ProblemKind::EntryNotWritten, "B.Component", "Name1", "C:\\Functions.dat", "Permission denied", 1}},
                    {},
                    kAll},
        RefusalCase{"a locator that cannot be read",
                    {},
                    {"FileLoc"},
                    {{ProblemKind::ValueNotRead, "", "OXUC_Function_Server_Databank", "C:\\FileLoc",
                      "Permission denied"},
                     {ProblemKind::NoFunctionServer, "B.Component", "", "", ""}},
                    {},
                    kAll}),
    [](const auto& info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------
// While the front end processes its events

TEST_F(RunTest, ChosenListIsTakenAtTheStartFoldersWhenUsed) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "Add_to_FS=yes", "OXU_title=Alpha"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"},
       {"C.Component", "Install_path=\\C", "File1=\\c1.bin", "Add_to_FS=yes", "OXU_title=Gamma"}});
  // Elsewhere\B exists so that B's copy into the changed destination succeeds.
  MakeFolders({"OXU\\A", "OXU\\B", "OXU\\C", "Elsewhere\\B"});
  Start();
  ui.chosen = {"A.Component", "B.Component"};
  // While A's file is copied C is added and A taken away; when B begins,
  // the destination changes; during the registrations the list is emptied.
  ui.on_events = [&](const std::string& caption) {
    if (caption == "Install OXU; Copying file \\a1.bin") ui.chosen = {"B.Component", "C.Component"};
    if (caption == "Install OXU; Installing B.Component") ui.destination = "C:\\Elsewhere";
    if (caption == "Install OXU; Setting up A.Component") ui.chosen.clear();
  };
  const installer::RunResult result = Run();

  // Both passes work on A and B, the list as it stood at the start.
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"A/a1.bin=content of \\a1.bin"});
  EXPECT_EQ(Tree(sb.C("Elsewhere")), Lines{"B/b1.bin=content of \\b1.bin"});
  // A is registered even though it was taken out of the list, and the emptied list stops nothing.
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Enabled2=Yes", "Name1=Alpha", "Name2=Beta"}));
  EXPECT_EQ(Describe(result.problems), Lines{});
  // A maximum of 4 means two components, taken from the starting list.
  EXPECT_EQ(ui.maximum, 4);
  ASSERT_EQ(result.components.size(), 2u);
  EXPECT_TRUE(result.components[1].registered);
}

TEST_F(RunTest, SecondRunInsideTheFirst) {
  Add({{"A.Component", "Add_to_FS=yes", "OXU_title=Alpha"}, {"B.Component", "Add_to_FS=yes", "OXU_title=Beta"}});
  Start();
  ui.chosen = {"A.Component", "B.Component"};
  int runs = 0;
  ui.on_events = [&](const std::string& caption) {
    // The runs++ test keeps the inner run, which shows the same caption, from starting yet another
    // run inside itself.
    if (caption == "Install OXU; Setting up B.Component" && runs++ == 0) {
      const installer::RunResult inner = Run();
      EXPECT_TRUE(inner.finished);
    }
  };
  const installer::RunResult result = Run();

  // The outer run took 1 for A before the inner one began its pass; the
  // inner one finds A standing and takes 2 for B, which the outer one then
  // finds standing: nothing is registered twice.
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Enabled2=Yes", "Name1=Alpha", "Name2=Beta"}));
  // Each of the two runs ends by showing the bare title once.
  EXPECT_EQ(std::count(ui.captions.begin(), ui.captions.end(), "Install OXU"), 2);
  EXPECT_EQ(ui.captions.back(), "Install OXU");
  EXPECT_TRUE(result.finished);
}

TEST_F(RunTest, FrontEndThatGoesAwayIsNotCalledAgain) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "Add_to_FS=yes", "OXU_title=Alpha"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"}});
  MakeFolders({"OXU\\A", "OXU\\B"});
  Start();
  ui.chosen = {"A.Component", "B.Component"};
  ui.on_events = [&](const std::string& caption) {
    // The front end disappears while B's installing caption is being processed.
    if (caption == "Install OXU; Installing B.Component") ui.gone = true;
  };
  const installer::RunResult result = Run();

  // A run cut short this way is not finished, and the front end receives no calls after it is
  // gone.
  EXPECT_FALSE(result.finished);
  EXPECT_EQ(ui.calls_after_gone, 0);
  // Only A's file was copied. The registration pass never ran, so no databank exists.
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"A/a1.bin=content of \\a1.bin"});
  EXPECT_FALSE(fs::exists(FunctionServerFile()));
}


// ---------------------------------------------------------------------------
// Stopping

struct StopCase {
  // This label is shown through SCOPED_TRACE; the caption field chooses the moment of the stop.
  const char* name;
  const char* caption;  // the caption during whose events the user stops
  Lines installed;      // files under C:\OXU afterwards
  Lines entries;        // of the function-server databank afterwards
  Lines report;         // DescribeStop
};

class Stops : public RunTest, public ::testing::WithParamInterface<StopCase> {};

// A has two files and registers, B has three files and does not register, and C has one file and
// registers.
TEST_P(Stops, AfterTheFileBeingCopied) {
  const StopCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin", "Add_to_FS=yes", "OXU_title=Alpha"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "File2=\\b2.bin", "File3=\\b3.bin"},
       {"C.Component", "Install_path=\\C", "File1=\\c1.bin", "Add_to_FS=yes", "OXU_title=Gamma"}});
  MakeFolders({"OXU\\A", "OXU\\B", "OXU\\C"});
  Start();
  ui.chosen = {"A.Component", "B.Component", "C.Component"};
  ui.on_events = [&](const std::string& caption) {
    // The stop request is raised during the events of the chosen caption; the run must notice it
    // afterwards.
    if (caption == c.caption) ui.stop = true;
  };
  const installer::RunResult result = Run();

  // A stop is neither a finish nor a problem, and the bare title is still restored at the end.
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.finished);
  EXPECT_EQ(Tree(sb.C("OXU")), c.installed);
  EXPECT_EQ(Entries(FunctionServerFile()), c.entries);
  EXPECT_EQ(installer::DescribeStop(result), c.report);
  EXPECT_EQ(ui.captions.back(), "Install OXU");
  EXPECT_EQ(Describe(result.problems), Lines{});
}

// A stop while b2 is being copied still completes b2 but not b3 or C, and the report says B
// stopped after 2 files. A stop at B's setup leaves A registered, counts B as installed because it
// needs no registration, and leaves C copied but not registered.
INSTANTIATE_TEST_SUITE_P(
    Run, Stops,
    ::testing::Values(
        StopCase{"at the start",
                 "Install OXU; Innitalizing installation procedures",
                 {},
                 {},
                 {"The installation was stopped.", "Not installed: A.Component, B.Component, C.Component."}},
        StopCase{"while a file is copied: that file is still copied",
                 "Install OXU; Copying file \\b2.bin",
                 {"A/a1.bin=content of \\a1.bin", "A/a2.bin=content of \\a2.bin", "B/b1.bin=content of \\b1.bin",
                  "B/b2.bin=content of \\b2.bin"},
                 {},
                 {"The installation was stopped.",
                  "Not installed: A.Component (its files copied, not registered), B.Component (stopped after "
                  "copying 2 files), C.Component."}},
        StopCase{"during the registrations",
                 "Install OXU; Setting up B.Component",
                 {"A/a1.bin=content of \\a1.bin", "A/a2.bin=content of \\a2.bin", "B/b1.bin=content of \\b1.bin",
                  "B/b2.bin=content of \\b2.bin", "B/b3.bin=content of \\b3.bin", "C/c1.bin=content of \\c1.bin"},
                 {"Enabled1=Yes", "Name1=Alpha"},
                 {"The installation was stopped.", "Installed: A.Component, B.Component.",
                  "Not installed: C.Component (its files copied, not registered)."}}),
    [](const auto& info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------
// The install source is only read

TEST_F(RunTest, NeverChangesTheInstallSource) {
  // The empty Install_path sends a1 into the destination itself. Input_file holds only spaces, and
  // no Input entry is expected for it.
  Add({{"A.Component", "Describtion=", "Install_path=", "File1=\\a1.bin", "Add_to_FS=yes", "OXU_title=Alpha",
        "Input_file=  ", "Details="}});
  // A descriptor that is a link stays one.
  WriteFile(sb.C("shared/B.Component"), Databank({"Install_path=\\B", "Install_path=", "File1=\\b1.bin",
                                                  "File2=", "Add_to_FS=", "OXU_title="}));
  WriteFile(sb.C("src/b1.bin"), Content("\\b1.bin"));
#ifdef _WIN32
  // On Windows the descriptor is copied rather than linked, so the link check below runs only
  // elsewhere.
  fs::copy_file(sb.C("shared/B.Component"), sb.C("src/B.Component"));
#else
  fs::create_symlink(sb.C("shared/B.Component"), sb.C("src/B.Component"));
#endif
  MakeFolders({"OXU\\B"});
  // Both the source and the linked file's folder are captured, so a write through the link would
  // also be caught.
  const Lines source_before = Tree(sb.C("src")), shared_before = Tree(sb.C("shared"));

  const installer::RunResult result = RunAll();

  EXPECT_EQ(Describe(result.problems), Lines{});
  EXPECT_EQ(Tree(sb.C("src")), source_before);
  EXPECT_EQ(Tree(sb.C("shared")), shared_before);
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(sb.C("src/B.Component")));
#endif
  // The values read are Query's: the first entry of a key, an empty one as none.
  EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"B/b1.bin=content of \\b1.bin", "a1.bin=content of \\a1.bin"}));
  // Only A registers. B's Add_to_FS is empty, and A's spaces-only input adds no Input entry.
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Name1=Alpha"}));
}

// ---------------------------------------------------------------------------
// A registration is all three entries or none

TEST_F(RunTest, ValueTheDatabankCannotHoldRegistersNothing) {
  // A's title and B's input contain a line break; only C's values are all single-line.
  Add({{"A.Component", "Add_to_FS=yes", "OXU_title=Al\npha", "Input_file=a.ini"},
       {"B.Component", "Add_to_FS=yes", "OXU_title=Beta", "Input_file=b\n.ini"},
       {"C.Component", "Add_to_FS=yes", "OXU_title=Gamma", "Input_file=c.ini"}});
  const installer::RunResult result = RunAll();

  // C takes number 1, because the refused components left no entry behind.
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Input1=c.ini", "Name1=Gamma"}));
  ASSERT_EQ(result.problems.size(), 2u) << ::testing::PrintToString(Describe(result.problems));
  // Problems come in list order: A's refused title first, then B's refused input.
  EXPECT_EQ(result.problems[0].kind, ProblemKind::ValueRefused);
  EXPECT_EQ(result.problems[0].file, "OXU_title");
  EXPECT_EQ(result.problems[1].component, "B.Component");
  EXPECT_EQ(result.problems[1].file, "Input_file");
  EXPECT_NE(result.problems[1].cause.find("CR or LF"), std::string::npos) << result.problems[1].cause;
  EXPECT_FALSE(result.components[0].registered);
  EXPECT_TRUE(result.components[2].registered);
}

// A registration is one write: one that fails leaves no part of it.
TEST_F(RunTest, RegistrationThatFailsWritesNoPartOfIt) {
  Add({{"A.Component", "Add_to_FS=yes", "OXU_title=Alpha", "Input_file=a.ini"},
       {"B.Component", "Add_to_FS=yes", "OXU_title=Beta", "Input_file=b.ini"}});
  Start();
  ui.chosen = {"A.Component", "B.Component"};
  // The first write of the function-server databank (A's registration) fails.
  static platform::File* (*open)(const std::string&, platform::OpenMode) = nullptr;
  static int writes = 0;
  // Statics outlive the test, so both are set again on every run of the test.
  open = sb.platform().table.open;
  writes = 0;
  sb.platform().table.open = [](const std::string& path, platform::OpenMode mode) {
    // Only opens of Functions.dat for writing are counted, and only the first one throws, as if
    // the disk were full.
    if (path.find("Functions.dat") != std::string::npos && mode != platform::OpenMode::Read && ++writes == 1)
      throw platform::Error(platform::ErrorKind::Other, "open for appending", path, "No space left on device");
    return open(path, mode);
  };
  const installer::RunResult result = Run();
  // The original open is restored before any ASSERT, so an early return on failure cannot leave
  // the throwing hook in place.
  sb.platform().table.open = open;

  // A's failed write left Name1 free, so B registers as number 1 with all three entries.
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Input1=b.ini", "Name1=Beta"}));
  ASSERT_EQ(result.problems.size(), 1u) << ::testing::PrintToString(Describe(result.problems));
  EXPECT_EQ(result.problems[0].kind, ProblemKind::EntryNotWritten);
  // The problem names Name1, the first entry of A's failed registration.
  EXPECT_EQ(result.problems[0].file, "Name1");
  EXPECT_FALSE(result.components[0].registered);
  EXPECT_TRUE(result.components[1].registered);
}
}  // namespace
}  // namespace core_test
