// Checking an installation by its record: what each kind of damage is
// found as, that a repair mends whatever the check finds, and that the
// check writes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "databank/databank.h"
#include "installer/core/copy.h"
#include "installer/core/verify.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

using installer::ProblemKind;
using installer::Verdict;
using Kinds = std::vector<ProblemKind>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Crc(const std::string& bytes) {
  return installer::CrcText(installer::Crc32c(0, bytes.data(), bytes.size()));
}

// Writes `bytes` to `file`, its folders made.
void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  oxu_test::Sandbox::Write(file, bytes);
}

// Replaces the entry `key` of the databank `file` by `value` ("" removes it).
void SetEntry(const fs::path& file, const std::string& key, const std::string& value) {
  Lines lines;
  for (const std::string& entry : Entries(file))
    if (entry.substr(0, entry.find('=')) != key) lines.push_back(entry);
  if (!value.empty()) lines.push_back(key + "=" + value);
  Write(file, Databank(lines));
}

Kinds KindsOf(const installer::Verification& v) {
  Kinds kinds;
  for (const installer::Problem& p : v.problems) kinds.push_back(p.kind);
  return kinds;
}

// A (two files) and B (one file), both registered: A as 4, B as 5, in the
// function-server databank C:\Functions.dat.
class VerifyTest : public RunTest {
 protected:
  void InstallTwo() {
    Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin", "Add_to_FS=yes", "OXU_title=Alpha",
          "Input_file=a.ini"},
         {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta",
          "Input_file=b.ini"}});
    MakeFolders({"OXU\\A", "OXU\\B"});
    Write(FunctionServerFile(), Databank({"Name1=W", "Input1=w", "Enabled1=Yes", "Name2=X", "Input2=x", "Enabled2=Yes",
                                          "Name3=Y", "Input3=y", "Enabled3=Yes"}));
    ASSERT_EQ(Describe(RunAll().problems), Lines{});
  }
  fs::path Record() const { return sb.C("OXU/Installed.Components"); }
};

struct VerifyCase {
  const char* name;
  std::function<void(const fs::path& c)> spoil;  // given the folder of drive C:
  Verdict verdict;
  Kinds kinds;       // the problems found, in order
  std::string says;  // a part of their lines
  // Whether an installation run mends it; what no installation made (a
  // folder at a file's place, a record entry naming a file elsewhere) it
  // cannot.
  bool repaired = true;
};

class Damage : public VerifyTest, public ::testing::WithParamInterface<VerifyCase> {};

// Each damage is found as what it is, and an installation run over the
// same components (a repair) leaves an installation the check finds intact:
// the check is the detection rule that tells distribution tools to repair.
TEST_P(Damage, IsFoundAndRepaired) {
  const VerifyCase& c = GetParam();
  SCOPED_TRACE(c.name);
  InstallTwo();
  c.spoil(sb.C());
  const installer::Verification found = installer::VerifyInstallation("C:\\OXU", {});
  std::string lines;
  for (const std::string& line : Describe(found.problems)) lines += line + "\n";
  EXPECT_EQ(installer::VerdictOf(found), c.verdict) << lines;
  EXPECT_EQ(KindsOf(found), c.kinds) << lines;
  EXPECT_TRUE(Has(lines, c.says)) << lines;
  const std::string summary = installer::DescribeVerification(found);
  if (c.verdict == Verdict::Intact)
    EXPECT_EQ(summary, "The installation is intact: 3 files and 2 registrations of 2 components, as recorded.");
  else
    EXPECT_EQ(summary.rfind(c.verdict == Verdict::Unusable ? "The installation is not intact: 1 component with a "
                                                             "damaged record"
                                                           : "The installation is not intact: ",
                            0),
              0u)
        << summary;

  if (!c.repaired) return;
  EXPECT_EQ(Describe(RunAll().problems), Lines{});
  const installer::Verification repaired = installer::VerifyInstallation("C:\\OXU", {});
  EXPECT_EQ(installer::VerdictOf(repaired), Verdict::Intact) << ::testing::PrintToString(Describe(repaired.problems));
}

const std::string kA1 = Content("\\a1.bin");
const std::string kA1Edited = "X" + kA1.substr(1);

INSTANTIATE_TEST_SUITE_P(
    Verify, Damage,
    ::testing::Values(
        VerifyCase{"intact", [](const fs::path&) {}, Verdict::Intact, {}, ""},
        VerifyCase{"a file removed", [](const fs::path& c) { fs::remove(c / "OXU/A/a2.bin"); }, Verdict::NotIntact,
                   {ProblemKind::FileMissing}, "A.Component: file \"C:\\OXU\\A\\a2.bin\" is missing"},
        VerifyCase{"a file edited, same length", [](const fs::path& c) { Write(c / "OXU/A/a1.bin", kA1Edited); },
                   Verdict::NotIntact, {ProblemKind::FileChanged},
                   "A.Component: file \"C:\\OXU\\A\\a1.bin\" changed: its CRC-32C is " + Crc(kA1Edited) +
                       ", the record says " + Crc(kA1)},
        VerifyCase{"a file edited, other length", [](const fs::path& c) { Write(c / "OXU/B/b1.bin", "short"); },
                   Verdict::NotIntact, {ProblemKind::FileChanged},
                   "B.Component: file \"C:\\OXU\\B\\b1.bin\" changed: it holds 5 bytes, the record says " +
                       std::to_string(Content("\\b1.bin").size())},
        VerifyCase{"a folder in place of a file",
                   [](const fs::path& c) {
                     fs::remove(c / "OXU/A/a2.bin");
                     fs::create_directory(c / "OXU/A/a2.bin");
                   },
                   Verdict::NotIntact, {ProblemKind::FileChanged}, "changed: it is no ordinary file", false},
        VerifyCase{"an Input edited", [](const fs::path& c) { SetEntry(c / "Functions.dat", "Input4", "x.ini"); },
                   Verdict::NotIntact, {ProblemKind::RegistrationChanged},
                   "A.Component: its registration \"Alpha\" in \"C:\\Functions.dat\" changed: Input4 is \"x.ini\", "
                   "the record says \"a.ini\""},
        VerifyCase{"a Name edited", [](const fs::path& c) { SetEntry(c / "Functions.dat", "Name5", "Gamma"); },
                   Verdict::NotIntact, {ProblemKind::RegistrationChanged},
                   "changed: Name5 is \"Gamma\", the record says \"Beta\""},
        VerifyCase{"an Enabled entry removed", [](const fs::path& c) { SetEntry(c / "Functions.dat", "Enabled4", ""); },
                   Verdict::NotIntact, {ProblemKind::RegistrationChanged}, "changed: Enabled4 is missing"},
        VerifyCase{"a registration removed",
                   [](const fs::path& c) {
                     for (const char* key : {"Name5", "Input5", "Enabled5"}) SetEntry(c / "Functions.dat", key, "");
                   },
                   Verdict::NotIntact, {ProblemKind::RegistrationMissing},
                   "B.Component: its registration \"Beta\" is missing from \"C:\\Functions.dat\""},
        VerifyCase{"the function-server databank removed", [](const fs::path& c) { fs::remove(c / "Functions.dat"); },
                   Verdict::NotIntact, {ProblemKind::RegistrationMissing, ProblemKind::RegistrationMissing},
                   "the function-server databank does not exist"},
        // An uninstall of another component moves the last member into the
        // freed number; an administrator may switch a member off.
        VerifyCase{"registrations at other numbers, one switched off",
                   [](const fs::path& c) {
                     Write(c / "Functions.dat", Databank({"Name1=Beta", "Input1=b.ini", "Enabled1=No", "Name2=Alpha",
                                                          "Input2=a.ini", "Enabled2=Yes"}));
                   },
                   Verdict::Intact, {}, ""},
        VerifyCase{"a count of files garbled in the record",
                   [](const fs::path& c) { SetEntry(c / "OXU/Installed.Components", "A.Component Files", "two"); },
                   Verdict::Unusable, {ProblemKind::BadRecord}, "the entry \"A.Component Files\""},
        VerifyCase{"a recorded file outside the destination",
                   [](const fs::path& c) {
                     Write(c / "secret.txt", "secret");
                     SetEntry(c / "OXU/Installed.Components", "B.Component File1",
                              "6 " + Crc("secret") + " C:\\secret.txt");
                   },
                   Verdict::Unusable, {ProblemKind::BadRecord},
                   "\"B.Component File1\" names C:\\secret.txt, which lies outside the destination C:\\OXU", false}),
    [](const auto& info) { return std::to_string(info.index); });

// Named components are checked once each, in the order named; one the
// record lacks is not intact.
TEST_F(VerifyTest, ChecksTheNamedComponentsOnly) {
  InstallTwo();
  fs::remove(sb.C("OXU/A/a1.bin"));
  const installer::Verification v = installer::VerifyInstallation("C:\\OXU", {"b", "B.COMPONENT", "Nope"});
  ASSERT_EQ(v.components.size(), 2u);
  EXPECT_EQ(v.components[0].name, "B.Component");
  EXPECT_EQ(v.components[1].name, "Nope");
  EXPECT_FALSE(v.components[1].recorded);
  EXPECT_EQ(Describe(v.problems), Lines{"Nope: is not recorded as installed in \"C:\\OXU\\Installed.Components\""});
  EXPECT_EQ(installer::VerdictOf(v), Verdict::NotIntact);
  EXPECT_EQ(installer::DescribeVerification(v),
            "The installation is not intact: 1 component not recorded (checked: 1 file and 1 registration of 1 "
            "component).");
  EXPECT_EQ(installer::VerdictOf(installer::VerifyInstallation("C:\\OXU", {"b"})), Verdict::Intact);
}

// On a PC where nothing was installed the check must not pass, or a
// distribution tool would never install.
TEST_F(VerifyTest, NothingRecordedIsNotIntact) {
  for (const char* destination : {"C:\\OXU", "C:\\Nowhere"}) {
    SCOPED_TRACE(destination);
    const installer::Verification v = installer::VerifyInstallation(destination, {});
    EXPECT_EQ(installer::VerdictOf(v), Verdict::NotIntact);
    EXPECT_EQ(installer::DescribeVerification(v),
              "Nothing is recorded as installed in " + std::string(destination) + "\\Installed.Components.");
  }
}

// A record or a file that cannot be read is told as such: an unreadable
// record makes the check unusable, an unreadable file leaves it not intact.
TEST_F(VerifyTest, WhatCannotBeReadIsSaid) {
  InstallTwo();
  Refusals refusals(sb.platform());
  refusals.refused = {"a1.bin"};
  installer::Verification v = installer::VerifyInstallation("C:\\OXU", {"A"});
  EXPECT_EQ(KindsOf(v), Kinds{ProblemKind::NotVerified});
  EXPECT_EQ(installer::VerdictOf(v), Verdict::NotIntact);
  EXPECT_TRUE(Has(Describe(v.problems).at(0), "file \"C:\\OXU\\A\\a1.bin\" could not be checked: Permission denied"))
      << Describe(v.problems).at(0);
  EXPECT_EQ(v.components.at(0).files.at(0).condition, installer::Condition::Unreadable);

  refusals.refused = {"Installed.Components"};
  v = installer::VerifyInstallation("C:\\OXU", {});
  EXPECT_TRUE(v.record_unreadable);
  EXPECT_EQ(installer::VerdictOf(v), Verdict::Unusable);
  ASSERT_EQ(KindsOf(v), Kinds{ProblemKind::BadRecord});
  EXPECT_TRUE(Has(Describe(v.problems)[0], "the record C:\\OXU\\Installed.Components could not be read: Permission "
                                           "denied"))
      << Describe(v.problems)[0];
}

#ifndef _WIN32
// A link at a target is no copy of the installation, whatever it reaches:
// a repair replaces it with the file.
TEST_F(VerifyTest, ALinkInPlaceOfAFileIsAChange) {
  InstallTwo();
  Write(sb.C("elsewhere/b1.bin"), Content("\\b1.bin"));
  fs::remove(sb.C("OXU/B/b1.bin"));
  fs::create_symlink(sb.C("elsewhere/b1.bin"), sb.C("OXU/B/b1.bin"));
  EXPECT_EQ(Describe(installer::VerifyInstallation("C:\\OXU", {"B"}).problems),
            Lines{"B.Component: file \"C:\\OXU\\B\\b1.bin\" changed: it is a link now"});
  // A folder of the destination that is a link is no change.
  fs::remove(sb.C("OXU/B/b1.bin"));
  fs::rename(sb.C("OXU/B"), sb.C("elsewhere/B"));
  fs::create_directory_symlink(sb.C("elsewhere/B"), sb.C("OXU/B"));
  Write(sb.C("elsewhere/B/b1.bin"), Content("\\b1.bin"));
  EXPECT_EQ(Describe(installer::VerifyInstallation("C:\\OXU", {"B"}).problems), Lines{});
}
#endif

// The check writes nothing: not the destination, not the function-server
// databank, and not the locator, which the engine's first use would note
// its temporary folder in.
TEST_F(VerifyTest, WritesNothing) {
  InstallTwo();
  fs::remove(sb.C("OXU/A/a1.bin"));
  Write(sb.C("FileLoc"), Databank({"OXUC_Function_Server_Databank=C:\\Functions.dat"}));
  databank::ResetState();
  const Lines before = Tree(sb.root());
  const std::string record = oxu_test::Sandbox::Read(Record());
  EXPECT_EQ(installer::VerdictOf(installer::VerifyInstallation("C:\\OXU", {})), Verdict::NotIntact);
  EXPECT_EQ(Tree(sb.root()), before);
  EXPECT_EQ(oxu_test::Sandbox::Read(Record()), record);
  EXPECT_TRUE(databank::TempDir().empty());
}

}  // namespace
}  // namespace core_test
