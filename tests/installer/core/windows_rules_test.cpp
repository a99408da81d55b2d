// Windows' own rules for names in a run, on every platform: install sources
// and destinations on a network share or in the system's namespace ("\\?\"),
// spellings of one destination, one file named two ways, reserved device
// names, and what an installed file keeps of its source.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>

#include "databank/databank.h"
#include "installer/core/plan.h"
#include "installer/core/record.h"
#include "installer/core/uninstall.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<Descriptor> kCore = {
    {"Core.Component", "Describtion=The core", "Install_path=\\Core", "File1=\\Files\\core.bin",
     "File2=\\Files\\core.ini", "Add_to_FS=yes", "OXU_title=Core", "Input_file=core.ini"}};

void WriteFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  oxu_test::Sandbox::Write(file, bytes);
}

// Writes the descriptors and their files into `folder` (native).
void AddTo(const fs::path& folder, const std::vector<Descriptor>& descriptors) {
  for (const Descriptor& d : descriptors) {
    const Lines lines(d.begin() + 1, d.end());
    WriteFile(folder / d.front(), Databank(lines));
    for (const std::string& line : lines) {
      if (line.rfind("File", 0) != 0) continue;
      const std::string value = line.substr(line.find('=') + 1);
      std::string relative = value.substr(1);
      std::replace(relative.begin(), relative.end(), '\\', '/');
      WriteFile(folder / relative, Content(value));
    }
  }
}

class WindowsRules : public RunTest {
 protected:
  void SetUp() override {
    if (!oxu_test::Sandbox::SharesPossible()) GTEST_SKIP() << "no network share can be made here";
  }
  // The server's name in a share's path ("\\oxu-12\oxu" -> "oxu-12").
  static std::string Server(const oxu_test::Sandbox::Share& share) {
    return share.unc.substr(2, share.unc.find('\\', 2) - 2);
  }
};

// An install source on a share: listed, planned, installed and uninstalled
// from there. A descriptor planted where a name beginning with "\" would
// go (inside the temporary folder) is never read.
TEST_F(WindowsRules, InstallSourceOnAShare) {
  const oxu_test::Sandbox::Share share = sb.MakeShare("oxu");
  AddTo(share.native, kCore);
  const fs::path planted = fs::path(sb.tmp()) / Server(share) / "oxu";
  AddTo(planted, {{"Core.Component", "Install_path=\\Core", "File1=\\Files\\planted.bin", "Add_to_FS=yes",
                   "OXU_title=Planted", "Input_file=planted.ini"}});
  MakeFolders({"OXU\\Core"});

  ui.session.SetSource(share.unc);
  Start();
  ASSERT_EQ(installer::ListComponents(ui.session.Source()), Lines{"Core.Component"});
  EXPECT_EQ(installer::ComponentDescription(ui.session, "Core.Component"), "The core");

  ui.chosen = {"Core.Component"};
  const installer::InstallationPlan plan = installer::PlanInstallation(ui.chosen, ui.session, ui.destination);
  EXPECT_EQ(Describe(plan.problems), Lines{});
  ASSERT_EQ(plan.copies.size(), 2u);
  EXPECT_EQ(plan.copies[0].source, share.unc + "\\Files\\core.bin");
  ASSERT_EQ(plan.registrations.size(), 1u);
  EXPECT_EQ(plan.registrations[0].title, "Core");

  const installer::RunResult result = Run();
  EXPECT_EQ(Describe(result.problems), Lines{});
  EXPECT_EQ(Tree(sb.C("OXU")),
            (Lines{"Core/core.bin=content of \\Files\\core.bin", "Core/core.ini=content of \\Files\\core.ini"}));
  EXPECT_EQ(Entries(FunctionServerFile()), (Lines{"Enabled1=Yes", "Input1=core.ini", "Name1=Core"}));

  const installer::UninstallReport report = installer::Uninstall(ui.destination, "Core", false);
  EXPECT_EQ(report.failures, Lines{});
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
  EXPECT_EQ(Entries(FunctionServerFile()), Lines{});
}

// Destinations on a share and in the system's namespace take the copies,
// the record and the uninstall like a drive path.
TEST_F(WindowsRules, DestinationsOnAShareOrInTheSystemsNamespace) {
  const oxu_test::Sandbox::Share share = sb.MakeShare("pc1");
  AddTo(sb.C("src"), kCore);
  struct Case {
    std::string destination;
    fs::path native;
  };
  const Case cases[] = {
      {share.unc, share.native},
      {"\\\\?\\UNC\\" + share.unc.substr(2), share.native},
      {"\\\\?\\C:\\OXU", sb.C("OXU")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    fs::create_directories(c.native / "Core");
    ui.destination = c.destination;
    const installer::RunResult result = RunAll();
    EXPECT_EQ(Describe(result.problems), Lines{});
    EXPECT_EQ(Tree(c.native),
              (Lines{"Core/core.bin=content of \\Files\\core.bin", "Core/core.ini=content of \\Files\\core.ini"}));
    EXPECT_TRUE(fs::exists(c.native / "Installed.Components"));
    const auto record = installer::ReadRecord(c.destination, "Core.Component");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->files.size(), 2u);

    const installer::UninstallReport report = installer::Uninstall(c.destination, "Core.Component", false);
    EXPECT_EQ(report.failures, Lines{});
    EXPECT_EQ(Tree(c.native), Lines{});
    EXPECT_EQ(Entries(FunctionServerFile()), Lines{});
  }
}

// One destination, spelt another way at a repair and at the uninstall: the
// record holds each file once, and the uninstall finds it inside.
TEST_F(WindowsRules, SpellingsOfTheDestinationAreOneDestination) {
  AddTo(sb.C("src"), kCore);
  MakeFolders({"OXU\\Core"});
  const char* spellings[] = {"c:\\oxu", "C:\\OXU\\", "C:/OXU", "C:\\\\OXU", "\\\\?\\C:\\OXU", "C:\\OXU\\.",
                             "C:\\Windows\\..\\OXU"};
  for (const char* repair : spellings) {
    for (const char* uninstall : {"C:\\OXU", repair}) {
      SCOPED_TRACE(std::string(repair) + " then " + uninstall);
      ui.destination = "C:\\OXU";
      ASSERT_EQ(Describe(RunAll().problems), Lines{});
      ui.destination = repair;
      ASSERT_EQ(Describe(RunAll().problems), Lines{});
      const auto record = installer::ReadRecord(uninstall, "Core.Component");
      ASSERT_TRUE(record);
      EXPECT_EQ(record->files.size(), 2u);
      EXPECT_EQ(Entries(FunctionServerFile()).size(), 3u);  // registered once

      const installer::UninstallReport report = installer::Uninstall(uninstall, "core", false);
      EXPECT_EQ(report.failures, Lines{});
      EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
      EXPECT_EQ(Entries(FunctionServerFile()), Lines{});
      EXPECT_EQ(Entries(sb.C("OXU/Installed.Components")), Lines{});
    }
  }
}

// Two components that name one file in two spellings: the first uninstall
// leaves it to the other, the last one removes it.
TEST_F(WindowsRules, OneFileNamedTwoWaysStaysUntilTheLastComponentGoes) {
  std::vector<Descriptor> components = {
      {"A.Component", "Install_path=\\Core", "File1=\\a.bin"},
      {"B.Component", "Install_path=\\core", "File1=\\A.BIN"},
  };
#ifdef _WIN32
  // Windows drops trailing dots: the same file once more.
  components.push_back({"C.Component", "Install_path=\\Core.", "File1=\\a.bin."});
#endif
  Add(components);
  MakeFolders({"OXU\\Core"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  const Lines installed = Tree(sb.C("OXU"));
  ASSERT_EQ(installed.size(), 1u);

  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string name = components[i].front();
    SCOPED_TRACE(name);
    const installer::UninstallReport report = installer::Uninstall("C:\\OXU", name, false);
    EXPECT_EQ(report.failures, Lines{});
    const bool last = i + 1 == components.size();
    EXPECT_EQ(Tree(sb.C("OXU")), last ? Lines{} : installed);
    if (!last) {
      ASSERT_EQ(report.done.size(), 1u);
      EXPECT_TRUE(Has(report.done[0], "left in place for ")) << report.done[0];
    }
  }
}

// A registration two components stand on stays until the last one goes.
TEST_F(WindowsRules, SharedRegistrationStaysUntilTheLastComponentGoes) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\a.bin", "Add_to_FS=yes", "OXU_title=Shared", "Input_file=s.ini"},
       {"B.Component", "Install_path=\\B", "File1=\\b.bin", "Add_to_FS=yes", "OXU_title=Shared",
        "Input_file=s.ini"}});
  MakeFolders({"OXU\\A", "OXU\\B"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  const Lines registered{"Enabled1=Yes", "Input1=s.ini", "Name1=Shared"};
  ASSERT_EQ(Entries(FunctionServerFile()), registered);
  EXPECT_EQ(installer::Uninstall("C:\\OXU", "A", false).failures, Lines{});
  EXPECT_EQ(Entries(FunctionServerFile()), registered);
  EXPECT_EQ(installer::Uninstall("C:\\OXU", "B", false).failures, Lines{});
  EXPECT_EQ(Entries(FunctionServerFile()), Lines{});
}

// Reserved device names are refused as such, by the check before the
// copies and by the run, on every system; nothing is created for them.
TEST_F(WindowsRules, ReservedDeviceNamesAreRefused) {
  struct Case {
    const char* install_path;
    const char* file;
    const char* named;
  };
  const Case cases[] = {
      {"\\Core", "\\Files\\con.txt", "con.txt"}, {"\\Core", "\\NUL", "NUL"},  {"\\Core", "\\Files\\lpt1", "lpt1"},
      {"\\Core", "\\Com9 .log", "Com9 .log"},    {"\\AUX", "\\a.bin", "AUX"}, {"\\Core\\prn.d", "\\a.bin", "prn.d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.install_path) + " " + c.file);
    databank::ResetState();
    fs::remove_all(sb.C("src"));
    fs::remove_all(sb.C("OXU"));
    MakeFolders({"src", "OXU\\Core"});
    oxu_test::Sandbox::Write(sb.C("src/X.Component"),
                             Databank({std::string("Install_path=") + c.install_path, std::string("File1=") + c.file}));
    ui.asked.clear();
    const installer::RunResult result = RunAll();
    ASSERT_EQ(ui.asked.size(), 1u);
    ASSERT_EQ(ui.asked[0].size(), 1u);
    EXPECT_TRUE(Has(installer::DescribeProblem(ui.asked[0][0]), std::string("\"") + c.named +
                                                                    "\", a reserved device name of Windows"))
        << installer::DescribeProblem(ui.asked[0][0]);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].kind, installer::ProblemKind::ValueSkipped);
    EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
  }
}

// An installed file carries its source's attributes, never those of the
// temporary name it was written under; a read-only one is repaired as any.
TEST_F(WindowsRules, InstalledFilesCarryTheirSourcesAttributes) {
  struct Case {
    const char* file;
#ifdef _WIN32
    DWORD attributes;
#else
    mode_t mode;
#endif
  };
#ifdef _WIN32
  const Case cases[] = {
      {"plain.bin", FILE_ATTRIBUTE_NORMAL},
      {"archive.bin", FILE_ATTRIBUTE_ARCHIVE},
      {"readonly.bin", FILE_ATTRIBUTE_READONLY},
      {"hidden.bin", FILE_ATTRIBUTE_HIDDEN},
      {"system.bin", FILE_ATTRIBUTE_SYSTEM},
      {"all.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
  };
  const DWORD kCopied = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE;
  const auto set = [](const fs::path& p, const Case& c) { ::SetFileAttributesW(p.c_str(), c.attributes); };
  const auto actual = [&](const fs::path& p) { return ::GetFileAttributesW(p.c_str()) & kCopied; };
  // As the system reports the source's (Wine gives every file "archive").
  const auto expected = [&](const Case& c) { return actual(sb.C("src") / c.file); };
#else
  const Case cases[] = {{"plain.bin", 0644}, {"program.bin", 0755}, {"private.bin", 0600}, {"readonly.bin", 0444}};
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const auto set = [](const fs::path& p, const Case& c) { ::chmod(p.c_str(), c.mode); };
  const auto expected = [&](const Case& c) { return c.mode & ~mask; };
  const auto actual = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
#endif
  Descriptor descriptor{"Attr.Component", "Install_path=\\Attr"};
  for (std::size_t i = 0; i < std::size(cases); ++i)
    descriptor.push_back("File" + std::to_string(i + 1) + "=\\" + cases[i].file);
  Add({descriptor});
  for (const Case& c : cases) set(sb.C("src") / c.file, c);
  MakeFolders({"OXU\\Attr"});
  for (int run = 1; run <= 2; ++run) {  // the second run repairs over the installed files
    SCOPED_TRACE(run);
    EXPECT_EQ(Describe(RunAll().problems), Lines{});
    for (const Case& c : cases) EXPECT_EQ(actual(sb.C("OXU/Attr") / c.file), expected(c)) << c.file;
#ifdef _WIN32
    // Never hidden by the temporary name it was written under.
    EXPECT_FALSE(::GetFileAttributesW(sb.C("OXU/Attr/plain.bin").c_str()) & FILE_ATTRIBUTE_HIDDEN);
#endif
  }
  // The engine reads and writes an installed databank as any other.
  const std::string databank = "C:\\OXU\\Attr\\plain.bin";
  databank::Set(databank, "Key", "value");
  EXPECT_EQ(databank::Query(databank, "Key"), "value");
  // And uninstall removes read-only files too.
  EXPECT_EQ(installer::Uninstall("C:\\OXU", "Attr", false).failures, Lines{});
  EXPECT_EQ(Tree(sb.C("OXU/Attr")), Lines{"plain.bin=content of \\plain.bin\r\nKey=value\r\n"});
}

}  // namespace
}  // namespace core_test
