// The dry run's plan: what a run would copy and register, the steps that
// would fail, and that making it writes nothing at all.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "installer/core/plan.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

using installer::ProblemKind;

class PlanTest : public RunTest {
 protected:
  installer::InstallationPlan Plan(const Lines& components) {
    installer::Session session("C:\\src");  // no first use of the engine
    return installer::PlanInstallation(components, session, "C:\\OXU");
  }
};

TEST_F(PlanTest, CopiesRegistrationsAndFailingStepsWithoutWriting) {
  Add({{"A.Component", "Describtion=", "Install_path=\\A", "File1=\\a1.bin", "File2=\\gone.bin",
        "File3=\\..\\out.bin", "File4=\\Files\\a4.bin", "Add_to_FS=YES", "OXU_title=Alpha", "Input_file=a.ini"},
       {"B.Component", "Install_path=\\NoFolder", "File1=\\b1.bin", "Add_to_FS=yes", "Input_file=b.ini"},
       {"C.Component", "Add_to_FS=yes", "OXU_title=Gamma"},
       {"D.Component", "Add_to_FS=no", "OXU_title=Delta"}});
  fs::remove(sb.C("src/gone.bin"));
  MakeFolders({"OXU\\A"});
  oxu_test::Sandbox::Write(FunctionServerFile(), Databank({"Name1=W", "Name3=Y", "Input2=old"}));
  const Lines before = Tree(sb.root());

  const installer::InstallationPlan plan = Plan({"A.Component", "B.Component", "C.Component", "D.Component"});

  EXPECT_EQ(Tree(sb.root()), before);  // the empty Describtion entry stays, the locator is not written
  EXPECT_TRUE(databank::TempDir().empty());
  ASSERT_EQ(plan.copies.size(), 2u);
  EXPECT_EQ(plan.copies[0].source, "C:\\src\\a1.bin");
  EXPECT_EQ(plan.copies[0].target, "C:\\OXU\\A\\a1.bin");
  EXPECT_EQ(plan.copies[0].size, Content("\\a1.bin").size());
  EXPECT_EQ(plan.copies[1].target, "C:\\OXU\\A\\a4.bin");

  EXPECT_EQ(plan.function_server_databank, "C:\\Functions.dat");
  // Name2 is free; B has no title, so writes no Name entry: C takes its 4 again.
  ASSERT_EQ(plan.registrations.size(), 3u);
  EXPECT_EQ(plan.registrations[0].component, "A.Component");
  EXPECT_EQ(plan.registrations[0].serial, 2);
  EXPECT_EQ(plan.registrations[0].title, "Alpha");
  EXPECT_EQ(plan.registrations[1].serial, 4);
  EXPECT_EQ(plan.registrations[1].input, "b.ini");
  EXPECT_EQ(plan.registrations[2].serial, 4);

  ASSERT_EQ(plan.problems.size(), 3u) << ::testing::PrintToString(Describe(plan.problems));
  EXPECT_EQ(plan.problems[0].kind, ProblemKind::CopyFailed);
  EXPECT_EQ(plan.problems[0].file, "\\gone.bin");
  EXPECT_NE(plan.problems[0].cause.find("source file C:\\src\\gone.bin does not exist"), std::string::npos);
  EXPECT_EQ(plan.problems[1].kind, ProblemKind::ValueSkipped);
  EXPECT_EQ(plan.problems[1].file, "\\..\\out.bin");
  EXPECT_EQ(plan.problems[2].kind, ProblemKind::CopyFailed);
  EXPECT_EQ(plan.problems[2].component, "B.Component");
  EXPECT_NE(plan.problems[2].cause.find("target folder C:\\OXU\\NoFolder does not exist"), std::string::npos);
}

// What the plan says is what the run then does.
TEST_F(PlanTest, AgreesWithTheRun) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin", "Add_to_FS=yes", "OXU_title=Alpha"},
       {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"}});
  MakeFolders({"OXU\\A"});
  oxu_test::Sandbox::Write(FunctionServerFile(), Databank({"Name1=W"}));
  const installer::InstallationPlan plan = Plan({"A.Component", "B.Component"});
  const installer::RunResult result = RunAll();

  // B's folder is missing: both say so of the same file and target.
  ASSERT_EQ(plan.problems.size(), 1u);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(plan.problems[0].kind, result.problems[0].kind);
  EXPECT_EQ(plan.problems[0].file, result.problems[0].file);
  EXPECT_EQ(plan.problems[0].target, result.problems[0].target);
  Lines copied;
  for (const auto& c : plan.copies) copied.push_back(c.target);
  EXPECT_EQ(copied, (Lines{"C:\\OXU\\A\\a1.bin", "C:\\OXU\\A\\a2.bin"}));
  EXPECT_EQ(Tree(sb.C("OXU")).size(), 2u);
  ASSERT_EQ(plan.registrations.size(), 2u);
  EXPECT_EQ(Entries(FunctionServerFile()),
            (Lines{"Enabled2=Yes", "Enabled3=Yes", "Name1=W", "Name2=Alpha", "Name3=Beta"}));
  EXPECT_EQ(plan.registrations[0].serial, 2);
  EXPECT_EQ(plan.registrations[1].serial, 3);
}

// The plan and the run decide every registration by one rule: the numbers
// the plan gives are those the run writes, whatever the databank holds.
TEST_F(PlanTest, RegistrationsAsTheRunMakesThem) {
  struct Case {
    const char* what;
    Lines server;           // the function-server databank before
    Lines add_to_fs;        // A's and B's "Add_to_FS" values
    Lines titles;           // A's and B's "OXU_title" values
    std::vector<int> serials;  // the plan's numbers, in order of the registered components
    Lines after;            // the databank after the run
  };
  const Case cases[] = {
      {"an empty databank", {}, {"yes", "yes"}, {"Alpha", "Beta"}, {1, 2},
       {"Enabled1=Yes", "Enabled2=Yes", "Input1=a.ini", "Input2=b.ini", "Name1=Alpha", "Name2=Beta"}},
      {"yes in any case, and no other word", {}, {"YES", "true"}, {"Alpha", "Beta"}, {1},
       {"Enabled1=Yes", "Input1=a.ini", "Name1=Alpha"}},
      {"y is no yes", {}, {"y", "Yes"}, {"Alpha", "Beta"}, {1}, {"Enabled1=Yes", "Input1=b.ini", "Name1=Beta"}},
      {"a registration that stands, behind a gap",
       {"Name1=W", "Input1=w", "Enabled1=Yes", "Name3=Alpha", "Input3=a.ini", "Enabled3=Yes"},
       {"yes", "yes"},
       {"Alpha", "Beta"},
       {3, 2},
       {"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Input1=w", "Input2=b.ini", "Input3=a.ini", "Name1=W",
        "Name2=Beta", "Name3=Alpha"}},
      {"a member an interrupted run left half made", {"Name1=W", "Name2=Alpha"}, {"yes", "yes"}, {"Alpha", "Beta"},
       {2, 3},
       {"Enabled2=Yes", "Enabled3=Yes", "Input2=a.ini", "Input3=b.ini", "Name1=W", "Name2=Alpha", "Name3=Beta"}},
      {"a standing member without Enabled", {"Name1=Alpha", "Input1=a.ini"}, {"yes", "no"}, {"Alpha", "Beta"}, {1},
       {"Enabled1=Yes", "Input1=a.ini", "Name1=Alpha"}},
      // Without a title no Name entry is written: B takes the same number.
      {"no title", {}, {"yes", "yes"}, {"", "Beta"}, {1, 1},
       {"Enabled1=Yes", "Input1=b.ini", "Name1=Beta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "Add_to_FS=" + c.add_to_fs[0],
          "OXU_title=" + c.titles[0], "Input_file=a.ini"},
         {"B.Component", "Install_path=\\A", "File1=\\b1.bin", "Add_to_FS=" + c.add_to_fs[1],
          "OXU_title=" + c.titles[1], "Input_file=b.ini"}});
    MakeFolders({"OXU\\A"});
    if (c.server.empty())
      fs::remove(FunctionServerFile());
    else
      oxu_test::Sandbox::Write(FunctionServerFile(), Databank(c.server));
    const installer::InstallationPlan plan = Plan({"A.Component", "B.Component"});
    std::vector<int> serials;
    for (const installer::PlannedRegistration& r : plan.registrations) serials.push_back(r.serial);
    EXPECT_EQ(serials, c.serials);
    const installer::RunResult result = RunAll();
    EXPECT_EQ(Describe(result.problems), Lines{});
    std::vector<int> written;
    for (const installer::ComponentOutcome& o : result.components)
      if (o.registered) written.push_back(o.serial);
    EXPECT_EQ(written, c.serials);
    EXPECT_EQ(Entries(FunctionServerFile()), c.after);
    databank::ResetState();
  }
}

TEST_F(PlanTest, UnreadableDescriptorIsAFailingStep) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin"}});
  Refusals refusals(sb.platform());
  refusals.refused = {"A.Component"};
  const installer::InstallationPlan plan = Plan({"A.Component"});
  EXPECT_TRUE(plan.copies.empty());
  ASSERT_FALSE(plan.problems.empty());
  EXPECT_EQ(plan.problems[0].kind, ProblemKind::ValueNotRead);
  EXPECT_NE(plan.problems[0].cause.find("Permission denied"), std::string::npos);
}

}  // namespace
}  // namespace core_test
