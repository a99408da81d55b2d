// The components of a source folder, their order and lookup by name, and
// the text of the problems a run notes.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "installer/core/components.h"
#include "installer/core/copy_target.h"
#include "installer/core/log.h"
#include "installer/core/paths.h"
#include "installer/core/problems.h"
#include "installer/core/record.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

using installer::Problem;
using installer::ProblemKind;

TEST(ComponentNameLess, WindowsLettersWithoutRegardToCase) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"Alpha.Component", "Beta.Component", true},
      {"alpha.Component", "Beta.Component", true},
      {"Beta.Component", "alpha.Component", false},
      {"Core.Component", "Core2.Component", true},
      {"CORE.Component", "core.Component", true},  // equal but for case: a fixed order
      {"core.Component", "CORE.Component", false},
      {"Core.Component", "Core.Component", false},
      {"\xE9ta.Component", "\xC9TZ.Component", true},   // é folds to É (Windows-1252)
      {"\xC9TZ.Component", "\xE9ta.Component", false},
      {"_x.Component", "a.Component", false},             // "_" lies after the upper-case letters
      {"\xFF.Component", "\x9F.Component", false},        // ÿ and Ÿ are one letter
  };
  for (const Case& c : cases) EXPECT_EQ(installer::ComponentNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(FindComponent, NameWithOrWithoutExtensionInAnyCase) {
  const Lines names = {"Core.Component", "core.component", "Tools.Component", "Tools2.Component",
                       "Old.Component.Component"};
  struct Case {
    const char* wanted;
    const char* found;
  };
  const Case cases[] = {
      {"Core.Component", "Core.Component"}, {"core.component", "core.component"},  // exact wins
      {"CORE", "Core.Component"},           {"tools", "Tools.Component"},
      {"TOOLS.COMPONENT", "Tools.Component"}, {"Tools2", "Tools2.Component"},
      {"Tool", ""},                         {"Tools.Component.Component", ""},
      {"", ""},                             {".Component", ""},
      {"old", ""},                          {"Old.Component", ""},  // the extension is never added twice
      {"OLD.component.component", "Old.Component.Component"},
  };
  for (const Case& c : cases) EXPECT_EQ(installer::FindComponent(names, c.wanted), c.found) << c.wanted;
}

// The one choice from names a user gave, for oxu-install and the windows.
TEST(SelectComponents, EachOnceInTheListsOrderUnknownNamesApart) {
  const Lines available = {"Core.Component", "reports.Component", "Zeta.Component"};
  struct Case {
    Lines wanted, chosen, unknown;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"zeta", "CORE"}, {"Core.Component", "Zeta.Component"}, {}},
      {{"Core", "core.component", "CORE.Component"}, {"Core.Component"}, {}},
      {{"Reports.Component", "Drivers", "x.Component.Component"}, {"reports.Component"},
       {"Drivers", "x.Component.Component"}},
  };
  for (const Case& c : cases) {
    const installer::ComponentSelection got = installer::SelectComponents(available, c.wanted);
    EXPECT_EQ(got.chosen, c.chosen) << ::testing::PrintToString(c.wanted);
    EXPECT_EQ(got.unknown, c.unknown) << ::testing::PrintToString(c.wanted);
  }

  // Names that differ only in case (a record, a folder on Linux): each
  // wanted name takes what FindComponent gives it.
  const Lines twins = {"Core.Component", "core.component", "Old.Component.Component"};
  for (const char* wanted : {"core.component", "Core.Component", "CORE", "core", "Old.Component.Component", "old"}) {
    const std::string one = installer::FindComponent(twins, wanted);
    const installer::ComponentSelection got = installer::SelectComponents(twins, {wanted});
    EXPECT_EQ(got.chosen, one.empty() ? Lines{} : Lines{one}) << wanted;
  }
}

class ListingTest : public RunTest {};

TEST_F(ListingTest, SortedDescriptorsOnly) {
  for (const char* name : {"zeta.Component", "Alpha.Component", "beta.COMPONENT", "notes.txt", "Core.Component.bak"})
    oxu_test::Sandbox::Write(sb.C("src") / name, "Describtion=x\r\n");
  fs::create_directories(sb.C("src/Folder.Component"));
  oxu_test::Sandbox::Write(sb.C("src/.hidden.Component"), "");
  oxu_test::Sandbox::Hide(sb.C("src/.hidden.Component"));
  EXPECT_EQ(installer::ListComponents("C:\\src"), (Lines{"Alpha.Component", "beta.COMPONENT", "zeta.Component"}));
  EXPECT_EQ(installer::ListComponents("C:\\missing"), Lines{});
}

TEST_F(ListingTest, DescriptionAndDetailsResolveInTheSourceFolder) {
  oxu_test::Sandbox::Write(sb.C("src/A.Component"), "Describtion = The A \r\nDetails=More about A\r\n");
  WriteFile(sb.C("other/A.Component"), "Describtion=Another A\r\n");
  installer::Session session("C:\\src");
  session.Start();
  EXPECT_EQ(installer::ComponentDescription(session, "A.Component"), "The A");
  EXPECT_EQ(installer::ComponentDetails(session, "A.Component"), "More about A");
  session.SetSource("C:\\other");
  // The engine keeps the path of the name resolved last until another
  // name is resolved.
  EXPECT_EQ(installer::ComponentDetails(session, "B.Component"), "");
  EXPECT_EQ(installer::ComponentDescription(session, "A.Component"), "Another A");
}

#ifndef _WIN32
// Names the engine would read as paths would lead a read, and the run's
// clean-up of the descriptor, out of the source folder. (Windows allows
// none of these characters in a file name.)
TEST_F(ListingTest, NamesThatArePathsAreNotListed) {
  WriteFile(sb.C("outside/named.Component"), "Describtion=outside\r\n");
  for (const char* name : {"Files\\..\\..\\outside\\named.Component", "q:evil.Component", "C:x.Component",
                           "Good.Component"})
    oxu_test::Sandbox::Write(sb.C("src") / name, "Describtion=x\r\n");
  EXPECT_EQ(installer::ListComponents("C:\\src"), Lines{"Good.Component"});
}

TEST_F(ListingTest, ReadingOnADriveTheMapLacksDoesNotCreateIt) {
  installer::Session session("C:\\src");
  session.Start();
  EXPECT_EQ(installer::ComponentDescription(session, "q:evil.Component"), "");
  EXPECT_EQ(installer::ComponentDetails(session, "Q:\\evil.Component"), "");
  EXPECT_EQ(databank::Query("q:\\x", "Key"), "");
  EXPECT_EQ(installer::ListComponents("q:\\"), Lines{});
  EXPECT_FALSE(fs::exists(sb.root() / "drives" / "q:"));
  EXPECT_FALSE(fs::exists(sb.root() / "drives" / "Q:"));
  // Writing a databank there still makes the drive.
  databank::Set("q:\\x", "Key", "v");
  EXPECT_EQ(databank::Query("q:\\x", "Key"), "v");
  EXPECT_TRUE(fs::exists(sb.root() / "drives" / "q:" / "x"));
}
#endif

// Descriptions and details leave the descriptor as it is, even where the
// engine's Query would remove an empty entry.
TEST_F(ListingTest, DescriptionAndDetailsNeverWriteTheSource) {
  const std::string bytes = "Describtion=\r\nDetails=   \r\nInstall_path=\r\nFile1=\\a.bin\r\n";
  oxu_test::Sandbox::Write(sb.C("src/A.Component"), bytes);
  installer::Session session("C:\\src");
  session.Start();
  EXPECT_EQ(installer::ComponentDescription(session, "A.Component"), "");
  EXPECT_EQ(installer::ComponentDetails(session, "A.Component"), "");
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("src/A.Component")), bytes);
}

// Where a description comes from as the source folder changes around the
// engine's first use, which sets the run path to the program's folder once:
// the session hands a changed folder to the engine at the next read; a read
// that makes the first use takes the program's folder, which stays until the
// source changes again (even to the same text); Start keeps the source.
TEST_F(ListingTest, TheSessionHandsItsFolderToTheEngine) {
  const fs::path program = sb.root() / "program";
  fs::create_directories(program);
  sb.platform().SetProgramDir(program.string());
  for (const char* folder : {"program", "src", "other"})
    for (const char* name : {"A", "B"}) {
      const std::string text = "Describtion=" + std::string(name) + " in " + folder + "\r\n";
      WriteFile(std::string(folder) == "program" ? program / (std::string(name) + ".Component")
                                                 : sb.C(folder) / (std::string(name) + ".Component"),
                text);
    }
  struct Case {
    const char* what;
    Lines steps;  // "@src", "@other": the source changes; "start": Start; "A", "B": a description is read
    Lines read;
  };
  const Case cases[] = {
      {"a change before the first use is overridden by it", {"@src", "A", "B"}, {"A in program", "B in program"}},
      {"Start keeps the source", {"@src", "start", "A", "@other", "B"}, {"A in src", "B in other"}},
      {"a change after the first use is handed over", {"@src", "A", "@other", "B", "@src", "A"},
       {"A in program", "B in other", "A in src"}},
      {"the same text set again is handed over again", {"@src", "A", "@src", "B"}, {"A in program", "B in src"}},
      {"the name resolved last keeps its path", {"@src", "start", "A", "@other", "A"}, {"A in src", "A in src"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    databank::ResetState();
    installer::Session session;
    Lines read;
    for (const std::string& step : c.steps) {
      if (step[0] == '@')
        session.SetSource("C:\\" + step.substr(1));
      else if (step == "start")
        session.Start();
      else
        read.push_back(installer::ComponentDescription(session, step + ".Component"));
    }
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(databank::TempDir(), sb.tmp());
  }
}

class CopyTargetTest : public RunTest {};

// Copying a file onto itself would empty it before it is read: every
// spelling that reaches the one file is the same file, on both systems.
TEST_F(CopyTargetTest, SameFileUnderEverySpelling) {
  fs::create_directories(sb.File("dir/sub"));
  oxu_test::Sandbox::Write(sb.File("dir/File"), "content");
  oxu_test::Sandbox::Write(sb.File("dir/sub/File"), "content");
  // A system that cannot make a link here (Windows without the privilege)
  // has no such spelling: its row is left out.
  std::error_code no_hard_link, no_symlink;
  fs::create_hard_link(sb.File("dir/File"), sb.File("dir/Hard"), no_hard_link);
  fs::create_symlink(sb.File("dir/File"), sb.File("dir/Link"), no_symlink);

  struct Case {
    const char* spelling;
    std::string from, to;
    bool possible = true;
  };
  const std::string file = sb.Path("dir\\File");
  const Case cases[] = {
      {"the same text", file, file},
      {"another case", file, sb.Path("DIR\\fILE")},
      {"another case of the source", sb.Path("Dir\\FILE"), file},
      {"\"..\", \".\" and doubled separators", file, sb.Path("dir\\sub\\..\\.\\\\File")},
      {"forward slashes", file, "C:/dir/File"},
      {"the drive map's native path", file, sb.File("dir/File").string()},
      {"the drive map's native path as the source", sb.File("dir/File").string(), sb.Path("dir\\file")},
      {"a hard link", file, sb.Path("dir\\Hard"), !no_hard_link},
      {"a symbolic link", file, sb.Path("dir\\Link"), !no_symlink},
      {"a symbolic link as the source", sb.Path("dir\\link"), file, !no_symlink},
  };
  for (const Case& c : cases) {
    if (!c.possible) continue;
    SCOPED_TRACE(std::string(c.spelling) + ": " + c.from + " -> " + c.to);
    EXPECT_TRUE(installer::SameFile(c.from, c.to));
  }
  // Another file of the same name and content is no spelling of it.
  EXPECT_FALSE(installer::SameFile(file, sb.Path("dir\\sub\\File")));
}

// What the run, the plan and oxu-install take for a folder: something there
// that is no ordinary file.
TEST_F(CopyTargetTest, IsFolder) {
  fs::create_directories(sb.File("dir/sub"));
  oxu_test::Sandbox::Write(sb.File("dir/file"), "x");
  const std::pair<std::string, bool> cases[] = {
      {sb.Path("dir"), true},         {sb.Path("DIR\\SUB\\"), true}, {sb.Path("dir\\file"), false},
      {sb.Path("dir\\missing"), false}, {sb.Path("dir\\file\\x"), false},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(installer::IsFolder(path), folder) << path;
}

// The record lies in the destination under one separator, however the
// destination ends.
TEST(RecordName, OneSeparatorBeforeTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\OXU", "C:\\OXU\\Installed.Components"},
      {"C:\\OXU\\", "C:\\OXU\\Installed.Components"},
      {"C:/OXU/", "C:/OXU/Installed.Components"},
      {"C:", "C:\\Installed.Components"},
      {"", "\\Installed.Components"},
  };
  for (const auto& [destination, record] : cases) EXPECT_EQ(installer::RecordName(destination), record) << destination;
}

// The log's name carries the moment of the run, year first, each part two
// digits, and no colon (Windows allows none in a name).
TEST(LogFileName, YearFirstTwoDigitPartsNoColon) {
  platform::LocalTime t;
  t.year = 2026, t.month = 3, t.day = 4, t.hour = 9, t.minute = 5, t.second = 7;
  EXPECT_EQ(installer::LogFileName(t), "OXU Install 2026-03-04 09-05-07.log");
  t.month = 12, t.day = 31, t.hour = 23, t.minute = 59, t.second = 59;
  EXPECT_EQ(installer::LogFileName(t), "OXU Install 2026-12-31 23-59-59.log");
}

TEST(DescribeProblem, OneLinePerKind) {
  struct Case {
    Problem problem;
    const char* line;
  };
  const Case cases[] = {
      {{ProblemKind::CopyFailed, "A.Component", "\\a.bin", "C:\\OXU\\a.bin", "Permission denied (create copy x)"},
       "A.Component: file \"\\a.bin\" was not copied to \"C:\\OXU\\a.bin\": Permission denied (create copy x)"},
      {{ProblemKind::CopyOntoItself, "A.Component", "\\a.bin", "C:\\src\\a.bin", ""},
       "A.Component: file \"\\a.bin\" was not copied to \"C:\\src\\a.bin\": that is the file itself"},
      {{ProblemKind::ValueSkipped, "A.Component", "\\..\\a.bin", "C:\\OXU\\a.bin", "it climbs"},
       "A.Component: file \"\\..\\a.bin\" was skipped: it climbs"},
      {{ProblemKind::ValueNotRead, "A.Component", "Install_path", "A.Component", "denied"},
       "A.Component: could not read \"Install_path\", taken as empty: denied"},
      {{ProblemKind::ValueNotRead, "A.Component", "File12", "A.Component", "denied"},
       "A.Component: could not read \"File12\", so its files from there on were not copied: denied"},
      {{ProblemKind::ValueNotRead, "A.Component", "Add_to_FS", "A.Component", "denied"},
       "A.Component: could not read \"Add_to_FS\", so it was not registered: denied"},
      {{ProblemKind::ValueNotRead, "", "OXUC_Function_Server_Databank", "C:\\FileLoc", "denied"},
       "Could not read \"OXUC_Function_Server_Databank\" from the locator \"C:\\FileLoc\", taken as empty: denied"},
      {{ProblemKind::NoFunctionServer, "A.Component", "", "", ""},
       "A.Component: was not registered: the locator \"C:\\FileLoc\" names no function-server databank (key "
       "\"OXUC_Function_Server_Databank\")"},
      {{ProblemKind::NotLocked, "A.Component", "", "C:\\FS", "busy"},
       "A.Component: was not registered: the function-server databank \"C:\\FS\" could not be locked: busy"},
      {{ProblemKind::NoSerial, "A.Component", "", "C:\\FS", "denied"},
       "A.Component: was not registered: no free number could be taken in the function-server databank \"C:\\FS\": "
       "denied"},
      {{ProblemKind::EntryNotWritten, "A.Component", "Input7", "C:\\FS", "full", 7},
       "A.Component: was not registered under number 7: \"Input7\" was not written to \"C:\\FS\": full"},
      {{ProblemKind::ValueRefused, "A.Component", "OXU_title", "C:\\FS", "no CR or LF"},
       "A.Component: was not registered: its \"OXU_title\" cannot be written to the function-server databank "
       "\"C:\\FS\": no CR or LF"},
      {{ProblemKind::ListChanged, "", "registered", "", "", 3},
       "\"To be installed:\" had no item 3 any more when it was to be registered: the list changed during the "
       "installation."},
      {{ProblemKind::NotVerified, "A.Component", "Alpha", "C:\\FS", "denied", 2},
       "A.Component: its registration \"Alpha\" could not be checked in \"C:\\FS\": denied"},
      {{ProblemKind::NotInstalled, "Nope", "", "C:\\OXU\\Installed.Components", ""},
       "Nope: is not recorded as installed in \"C:\\OXU\\Installed.Components\""},
      {{ProblemKind::NotRemoved, "A.Component", "", "C:\\OXU\\a.bin", "denied"},
       "A.Component: file \"C:\\OXU\\a.bin\" was not removed: denied"},
      {{ProblemKind::NotRemoved, "A.Component", "Alpha", "C:\\FS", "busy", 4},
       "A.Component: its registration \"Alpha\" (number 4) was not removed from \"C:\\FS\": busy"},
      {{ProblemKind::RecordNotUpdated, "A.Component", "", "C:\\OXU\\Installed.Components", "full"},
       "A.Component: its entries could not be removed from the record \"C:\\OXU\\Installed.Components\": full"},
  };
  for (const Case& c : cases) EXPECT_EQ(installer::DescribeProblem(c.problem), c.line);
}

TEST(DescribeProblem, SummaryAndCause) {
  EXPECT_EQ(installer::ProblemSummary(0), "The installation ended without problems.");
  EXPECT_EQ(installer::ProblemSummary(1), "The installation ended with 1 problem.");
  EXPECT_EQ(installer::ProblemSummary(40), "The installation ended with 40 problems.");
  EXPECT_EQ(installer::CauseText(platform::Error(platform::ErrorKind::NotFound, "create copy", "C:\\OXU\\a",
                                                 "No such file or directory")),
            "No such file or directory (create copy C:\\OXU\\a)");
  EXPECT_EQ(installer::CauseText(platform::Error(platform::ErrorKind::Other, "lock", "", "")), "lock");
  EXPECT_EQ(installer::CauseText(std::runtime_error("plain")), "plain");
  // A file named elsewhere in the text is left out; another one is not.
  const platform::Error refused(platform::ErrorKind::AccessDenied, "open for reading", "C:\\src\\a", "Permission denied");
  EXPECT_EQ(installer::CauseText(refused, "C:\\src\\a"), "Permission denied (open for reading)");
  EXPECT_EQ(installer::CauseText(refused, "C:\\src\\b"), "Permission denied (open for reading C:\\src\\a)");
  EXPECT_EQ(installer::CauseText(std::runtime_error("plain"), "C:\\src\\a"), "plain");
}

}  // namespace
}  // namespace core_test
