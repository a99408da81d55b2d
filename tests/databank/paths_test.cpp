// Name resolution, the path memo and the first-use initialisation.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/sandbox.h"

namespace {

using databank::ResolveDatabankPath;
using databank::State;

class ResolveTest : public ::testing::Test {
 protected:
  oxu_test::Sandbox sb;
};

TEST_F(ResolveTest, NamesAgainstRunPathAndTempDir) {
  struct Case {
    const char* run_path;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"C:\\P", "C:\\FileLoc", "C:\\FileLoc"},
      {"C:\\P", "D:data", "D:data"},
      {"C:\\P", "Foo.Component", "C:\\P\\Foo.Component"},
      {"C:\\P", "sub\\x", "C:\\P\\sub\\x"},
      {"C:\\P", "\\x", "C:\\P\\\\x"},  // RunPath comes first, TempDir stays out
      {"", "Foo.Component", "Foo.Component"},
      {"", "\\x", "C:\\T\\x"},
      {"", "C:\\x", "C:\\x"},
      // Two separators begin a path by itself: a share, or the system's own
      // namespace. Neither RunPath nor TempDir comes in front.
      {"C:\\P", "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"", "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"C:\\P", "//server/share/x", "//server/share/x"},
      {"C:\\P", "\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"", "\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      // A run path on a share: its names stay there.
      {"\\\\server\\oxu", "Foo.Component", "\\\\server\\oxu\\Foo.Component"},
      {"\\\\?\\UNC\\server\\oxu", "Foo.Component", "\\\\?\\UNC\\server\\oxu\\Foo.Component"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State().TempDir = "C:\\T";  // set: no initialisation
    State().RunPath = c.run_path;
    State().LastResolvedName = "?";
    EXPECT_EQ(ResolveDatabankPath(c.name), c.path);
  }
}

TEST_F(ResolveTest, EmptyNameAtStartGivesEmptyPathWithoutInitialisation) {
  EXPECT_EQ(ResolveDatabankPath(""), "");
  EXPECT_TRUE(State().TempDir.empty());
  EXPECT_FALSE(std::filesystem::exists(sb.C("FileLoc")));
}

TEST_F(ResolveTest, MemoKeepsThePathOfTheLastNameUntilAnotherIsResolved) {
  State().TempDir = "C:\\T";
  State().RunPath = "C:\\A";
  EXPECT_EQ(ResolveDatabankPath("x"), "C:\\A\\x");
  State().RunPath = "C:\\B";
  EXPECT_EQ(ResolveDatabankPath("x"), "C:\\A\\x");
  EXPECT_EQ(ResolveDatabankPath("y"), "C:\\B\\y");
  EXPECT_EQ(ResolveDatabankPath("x"), "C:\\B\\x");
}

TEST_F(ResolveTest, CacheOffBypassesTheMemo) {
  State().TempDir = "C:\\T";
  State().RunPath = "C:\\A";
  State().CacheOff = true;
  EXPECT_EQ(ResolveDatabankPath("x"), "C:\\A\\x");
  State().RunPath = "C:\\B";
  EXPECT_EQ(ResolveDatabankPath("x"), "C:\\B\\x");
}

TEST_F(ResolveTest, LeadingBlankMakesAnotherName) {
  State().TempDir = "C:\\T";
  State().RunPath = "C:\\A";
  EXPECT_EQ(ResolveDatabankPath("x"), "C:\\A\\x");
  EXPECT_EQ(ResolveDatabankPath(" x"), "C:\\A\\ x");
  EXPECT_EQ(State().LastResolvedName, " x");
}

// ".." at the root of a drive stays there, as on Windows: whatever the
// spelling, Query reads and Set writes the file inside the drive's folder,
// never the same name in the folders above it.
TEST_F(ResolveTest, DotDotAtTheDriveRootStaysOnTheDrive) {
  State().TempDir = sb.tmp();
  State().RunPath = "C:\\run";
  const std::filesystem::path outside[] = {sb.root() / "drives" / "x", sb.root() / "x"};
  for (const auto& file : outside) oxu_test::Sandbox::Write(file, "k=outside\r\n");
  oxu_test::Sandbox::Write(sb.C("x"), "k=inside\r\n");
  const char* names[] = {
      "C:\\..\\x",     "C:\\a\\..\\..\\x", "C:/../../x",          "C:..\\x",
      "c:\\.\\..\\x",  "C:\\..\\..\\..\\..\\..\\..\\..\\..\\x", "..\\..\\..\\x",  // the last one through RunPath
  };
  std::string expected = "k=inside\r\n";
  int n = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(databank::Query(name, "k"), "inside");
    const std::string key = "via" + std::to_string(++n);
    databank::Set(name, key, "1");
    expected += key + "=1\r\n";
  }
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("x")), expected);
  for (const auto& file : outside) EXPECT_EQ(oxu_test::Sandbox::Read(file), "k=outside\r\n") << file;

  // A new databank is created inside the drive too.
  databank::Set("C:\\..\\..\\fresh", "k", "v");
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("fresh")), "k=v\r\n");
  EXPECT_FALSE(std::filesystem::exists(sb.root() / "drives" / "fresh"));
  EXPECT_FALSE(std::filesystem::exists(sb.root() / "fresh"));
}

// A databank on a network share is read and written on the share, by every
// spelling of it, and never in the temporary folder, where a name beginning
// with one "\" would go: a file planted there is neither read nor written.
TEST_F(ResolveTest, DatabanksOnAShareStayOnTheShare) {
  const oxu_test::Sandbox::Share share = sb.MakeShare("data");
  const std::string server = share.unc.substr(2, share.unc.find('\\', 2) - 2);
  oxu_test::Sandbox::Write(share.native / "db", "k=on the share\r\n");
  const std::filesystem::path planted = std::filesystem::path(sb.tmp()) / server / "data" / "db";
  std::filesystem::create_directories(planted.parent_path());
  oxu_test::Sandbox::Write(planted, "k=planted\r\n");

  const std::string names[] = {
      share.unc + "\\db",
      "\\\\?\\UNC\\" + share.unc.substr(2) + "\\db",
      "//" + server + "/data/db",
      share.unc + "\\sub\\..\\db",
      share.unc + "\\..\\db",  // ".." at the share's root stays there
      "db",                     // through a run path on the share
  };
  for (const std::string& run_path : {std::string(), share.unc}) {
    int n = 0;
    for (const std::string& name : names) {
      if (name == "db" && run_path.empty()) continue;
      SCOPED_TRACE(run_path + " | " + name);
      databank::ResetState();
      State().TempDir = sb.tmp();
      State().RunPath = run_path;
      EXPECT_EQ(databank::Query(name, "k"), "on the share");
      databank::Set(name, "via" + std::to_string(++n), "1");
      EXPECT_EQ(databank::Query(share.unc + "\\db", "via" + std::to_string(n)), "1");
    }
  }
  EXPECT_EQ(oxu_test::Sandbox::Read(planted), "k=planted\r\n");

  // A share that is not there: the write fails naming the path, and
  // nothing is written anywhere else.
  State().RunPath.clear();
  const std::string missing = "\\\\" + server + "\\nosuch\\db";
  try {
    databank::Set(missing, "k", "v");
    ADD_FAILURE() << "wrote to a share that does not exist";
  } catch (const databank::Error& e) {
    EXPECT_EQ(e.path(), missing) << e.what();
#ifndef _WIN32
    EXPECT_NE(std::string(e.what()).find("not in the drive map"), std::string::npos) << e.what();
#endif
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(sb.tmp()) / server / "nosuch"));
  EXPECT_EQ(databank::Query(missing, "k"), "");
}

TEST_F(ResolveTest, DotDotBelowTheDriveRootClimbsOnePart) {
  State().TempDir = sb.tmp();
  State().RunPath = "C:\\run";
  std::filesystem::create_directories(sb.C("a/b"));
  oxu_test::Sandbox::Write(sb.C("b"), "k=b at the root\r\n");
  oxu_test::Sandbox::Write(sb.C("a/b/c"), "k=c\r\n");
  EXPECT_EQ(databank::Query("C:\\a\\..\\b", "k"), "b at the root");
  EXPECT_EQ(databank::Query("C:\\a\\b\\..\\..\\b", "k"), "b at the root");
  EXPECT_EQ(databank::Query("C:\\a\\.\\b\\..\\b\\c", "k"), "c");
  databank::Set("C:\\a\\b\\..\\new", "k", "v");
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("a/new")), "k=v\r\n");
}

// A drive designator ("X:" at the start) that is no letter names no drive:
// every operation refuses it, naming it, and nothing is read or written
// relative to the working folder.
TEST_F(ResolveTest, DriveDesignatorThatIsNoLetterIsAnError) {
  State().TempDir = sb.tmp();
  State().RunPath = "C:\\run";
  for (const char* name : {"1:\\x", ":\\x", ":x", "1:x", "_:\\x", "\xe9:\\x"}) {
    SCOPED_TRACE(name);
    for (int op = 0; op < 3; ++op) {
      try {
        if (op == 0) databank::Query(name, "k");
        if (op == 1) databank::Set(name, "k", "v");
        if (op == 2) databank::NextSerial(name, "k");
        ADD_FAILURE() << "operation " << op << " took the name";
      } catch (const databank::Error& e) {
        EXPECT_EQ(e.kind(), platform::ErrorKind::InvalidArgument);
        EXPECT_EQ(e.path(), name);
        EXPECT_NE(std::string(e.what()).find("no drive letter"), std::string::npos) << e.what();
      }
    }
    const std::string designator(name, std::string_view(name).find(':') + 1);
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(designator, ec));
  }
}

class InitTest : public ::testing::Test {
 protected:
  oxu_test::Sandbox sb;
  std::string Locator() { return oxu_test::Sandbox::Read(sb.C("FileLoc")); }
};

TEST_F(InitTest, TempDirFromTheEnvironmentIsRecordedInTheLocator) {
  struct Case {
    std::optional<std::string> oxu, temp, tmp;
    std::string expected;  // "<prog>" for the program directory
  };
  const Case cases[] = {
      {"C:\\oxu", "C:\\temp", "C:\\tmp", "C:\\oxu"},
      {std::nullopt, "C:\\temp", "C:\\tmp", "C:\\temp"},
      {std::nullopt, std::nullopt, "C:\\tmp", "C:\\tmp"},
      {"", "", "", "<prog>"},
      {std::nullopt, std::nullopt, std::nullopt, "<prog>"},
  };
  for (const auto& c : cases) {
    databank::ResetState();
    std::filesystem::remove(sb.C("FileLoc"));
    sb.platform().SetEnv("OXU", c.oxu);
    sb.platform().SetEnv("TEMP", c.temp);
    sb.platform().SetEnv("TMP", c.tmp);
    std::string expected = c.expected == "<prog>" ? (sb.root() / "prog").string() : c.expected;
    SCOPED_TRACE(expected);
    ResolveDatabankPath("x");
    EXPECT_EQ(State().TempDir, expected);
    EXPECT_EQ(State().RunPath, (sb.root() / "prog").string());
    EXPECT_FALSE(State().Initializing);
    EXPECT_EQ(Locator(), "Temporary path=" + expected + "\r\n");
  }
}

TEST_F(InitTest, LocatorValueWinsAndIsNotRewritten) {
  oxu_test::Sandbox::Write(sb.C("FileLoc"), "Temporary path = C:\\Mine \r\n");
  sb.platform().SetEnv("OXU", "C:\\oxu");
  ResolveDatabankPath("x");
  EXPECT_EQ(State().TempDir, "C:\\Mine");
  EXPECT_EQ(Locator(), "Temporary path = C:\\Mine \r\n");
}

TEST_F(InitTest, EmptyLocatorValueIsRemovedAndReplaced) {
  oxu_test::Sandbox::Write(sb.C("FileLoc"), "Other=1\r\nTemporary path=\r\n");
  ResolveDatabankPath("x");
  EXPECT_EQ(State().TempDir, sb.tmp());
  EXPECT_EQ(Locator(), "Other=1\r\nTemporary path=" + sb.tmp() + "\r\n");
}

TEST_F(InitTest, FirstQueryOfTheLocatorItself) {
  oxu_test::Sandbox::Write(sb.C("FileLoc"), "Temporary path=C:\\T\r\nOXUC_Function_Server_Databank=C:\\fs\r\n");
  EXPECT_EQ(databank::Query("C:\\FileLoc", "OXUC_Function_Server_Databank"), "C:\\fs");
  EXPECT_EQ(State().TempDir, "C:\\T");
  EXPECT_EQ(State().LastResolvedName, "C:\\FileLoc");
  EXPECT_EQ(State().LastResolvedPath, "C:\\FileLoc");
}

TEST_F(InitTest, RunPathSetBeforeFirstUseIsReplacedByTheProgramDirectory) {
  State().RunPath = "C:\\Source";
  EXPECT_EQ(ResolveDatabankPath("Foo.Component"), (sb.root() / "prog").string() + "\\Foo.Component");
}

TEST_F(InitTest, LogsItsTwoMessages) {
  databank::StartIoLog(false);
  oxu_test::Sandbox::Write(sb.C("FileLoc"), "Temporary path=C:\\T\r\n");
  ResolveDatabankPath("x");
  auto log = sb.LogMessages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "Database C:\\FileLoc serial 1 Query [Temporary path] ==>> [C:\\T]");
  EXPECT_EQ(log[1], "Innitialized databank access with tempdir [C:\\T], runpath [" + (sb.root() / "prog").string() + "]");
  EXPECT_EQ(log[2], "   ");
}

TEST_F(InitTest, FailureLeavesInitializingOnAndIsNotRetried) {
  // A folder where the locator should be: it is not found, and it cannot be written.
  std::filesystem::create_directories(sb.C("FileLoc"));
  State().RunPath = "C:\\Before";
  EXPECT_THROW(ResolveDatabankPath("x"), databank::Error);
  EXPECT_EQ(State().TempDir, sb.tmp());
  EXPECT_EQ(State().RunPath, "C:\\Before");
  EXPECT_TRUE(State().Initializing);
  EXPECT_EQ(ResolveDatabankPath("y"), "C:\\Before\\y");
}

}  // namespace
