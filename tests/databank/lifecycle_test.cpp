// Databank lifecycle: EnsureDatabank, DeleteDatabank, FreeNumberedPath.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/engine_test.h"

namespace {

using databank::DeleteDatabank;
using databank::EnsureDatabank;
using databank::FreeNumberedPath;
using databank::State;
using oxu_test::Sandbox;
using oxu_test::Log;

// Age returns the time it set, so a test can later prove, by comparing last-write times, that a
// call wrote nothing.
class LifecycleTest : public oxu_test::EngineTest {
 protected:
  // Moves the databank's last-write time a day back, so that any write shows.
  std::filesystem::file_time_type Age() {
    auto t = std::filesystem::last_write_time(sb.File("db")) - std::chrono::hours(24);
    std::filesystem::last_write_time(sb.File("db"), t);
    return t;
  }
};

// The form FileDateTimeText returns: a date of two, two and four digits, a space, then the time.
const std::regex kDateTime(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)");

// A missing databank gets the flag line, then TDS holding the clock time, time first; no log file
// appears even with logging on, so creation is not logged.
TEST_F(LifecycleTest, EnsureCreatesAMissingDatabankSilently) {
  sb.platform().SetClock(14, 5, 9);
  LogOn();
  EnsureDatabank(db);
  EXPECT_EQ(Bytes(), "INTERNAL FLAG = EXISTS!\r\nTDS = 14:05:09 07-05-2003\r\n");
  EXPECT_FALSE(std::filesystem::exists(sb.log_path()));
}

// A second call only queries TDS, then the flag, and leaves the file's time as Age set it.
TEST_F(LifecycleTest, EnsureLeavesAWholeDatabankUntouched) {
  sb.platform().SetClock(14, 5, 9);
  EnsureDatabank(db);
  const auto written = Age();
  LogOn();
  EnsureDatabank(db);
  EXPECT_EQ(Bytes(), "INTERNAL FLAG = EXISTS!\r\nTDS = 14:05:09 07-05-2003\r\n");
  EXPECT_EQ(std::filesystem::last_write_time(sb.File("db")), written);
  EXPECT_EQ(sb.LogMessages(), (Log{QueryLine("TDS", "14:05:09 07-05-2003"), QueryLine("INTERNAL FLAG", "EXISTS!")}));
}

TEST_F(LifecycleTest, EnsureRestoresTheFlag) {
  struct Case {
    const char* before;
    const char* after;
  };
  // In the first two cases the new line is as long as the old one (" = DELETED!" and " =EXISTS!  "
  // are both eleven characters), so Set inscribes it in place and the line keeps its position.
  const Case cases[] = {
      // Flagged deleted: back to EXISTS!, inscribed into the old room; TDS kept.
      {"INTERNAL FLAG = DELETED!\r\nTDS = 14:05:09 03-21-2004\r\n",
       "INTERNAL FLAG =EXISTS!  \r\nTDS = 14:05:09 03-21-2004\r\n"},
      {"TDS = t\r\nINTERNAL FLAG = other\r\n", "TDS = t\r\nINTERNAL FLAG=EXISTS!\r\n"},
      // Lower case counts as different, but Set finds nothing to write.
      {"INTERNAL FLAG = exists!\r\nTDS = t\r\n", "INTERNAL FLAG = exists!\r\nTDS = t\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // Clearing the caches keeps the previous case's answers from being served for this case's
    // file.
    databank::ClearCaches();
    Put(c.before);
    EnsureDatabank(db);
    EXPECT_EQ(Bytes(), c.after);
  }
}

// EnsureDatabank compares the flag case-sensitively and calls Set, but Set compares without regard
// to case, finds the value already there and inscribes 0 bytes.
TEST_F(LifecycleTest, EnsureWithLowerCaseFlagCallsSet) {
  Put("INTERNAL FLAG = exists!\r\nTDS = t\r\n");
  LogOn();
  EnsureDatabank(db);
  EXPECT_EQ(sb.LogMessages(), (Log{QueryLine("TDS", "t"), QueryLine("INTERNAL FLAG", "exists!"),
                                   "Database " + db + " serial 0 Set [INTERNAL FLAG], [EXISTS!]",
                                   " Methods:  Value already recorded. Aborting write.", " Swap serial 0 Set",
                                   " Bytes inscribed 0"}));
}

// A missing TDS is taken from the file's last-write time, which Age has moved back, and is
// appended before the flag.
TEST_F(LifecycleTest, EnsureAddsTdsFirstThenTheFlag) {
  Put("a=1\r\n");
  Age();
  const std::string when = databank::FileDateTimeText(db);
  ASSERT_TRUE(std::regex_match(when, kDateTime)) << when;
  EnsureDatabank(db);
  EXPECT_EQ(Bytes(), "a=1\r\nTDS=" + when + "\r\nINTERNAL FLAG=EXISTS!\r\n");
}

// The blank TDS is removed first; that rewrite changes the file time, so the new TDS, appended
// after the flag, is later than the aged time.
TEST_F(LifecycleTest, EnsureReplacesABlankTdsWithTheTimeOfItsRemoval) {
  Put("TDS =   \r\nINTERNAL FLAG = EXISTS!\r\n");
  Age();
  const std::string aged = databank::FileDateTimeText(db);
  EnsureDatabank(db);
  const std::string bytes = Bytes();
  const std::string head = "INTERNAL FLAG = EXISTS!\r\nTDS=";
  ASSERT_EQ(bytes.substr(0, head.size()), head);
  ASSERT_GE(bytes.size(), head.size() + 2);
  // The time text lies between the head and the closing CRLF.
  const std::string when = bytes.substr(head.size(), bytes.size() - head.size() - 2);
  EXPECT_TRUE(std::regex_match(when, kDateTime)) << when;
  // Taken after the removal rewrote the file, not from the aged original.
  EXPECT_NE(when, aged);
}

// A folder, a path in a missing folder and a hidden file all throw, and none of them is replaced.
TEST_F(LifecycleTest, EnsureFailsWhereNoDatabankCanBeCreated) {
  std::filesystem::create_directories(sb.File("folder"));
  EXPECT_THROW(EnsureDatabank(sb.Path("folder")), databank::Error);
  EXPECT_TRUE(std::filesystem::is_directory(sb.File("folder")));
  EXPECT_THROW(EnsureDatabank(sb.Path("no folder\\db")), databank::Error);
  // A hidden file is no databank to the lookup, but it is not overwritten.
  Sandbox::Write(sb.File(".hidden"), "keep=1\r\n");
  Sandbox::Hide(sb.File(".hidden"));
  EXPECT_THROW(EnsureDatabank(sb.Path(".hidden")), databank::Error);
  EXPECT_EQ(Sandbox::Read(sb.File(".hidden")), "keep=1\r\n");
}

TEST_F(LifecycleTest, DeleteDeletesOrOnlyFlags) {
  struct Case {
    const char* unreal;  // the Unreal delete line, or ""
    bool kept;
  };
  // The file is kept, with its flag inscribed as DELETED!, only when the trimmed value equals
  // "yes" regardless of case; "Y", "yes please", "no" and no line at all delete it.
  const Case cases[] = {
      {"Unreal delete = yes \r\n", true}, {"Unreal delete=YES\r\n", true}, {"unreal delete = Yes\r\n", true},
      {"Unreal delete = Y\r\n", false},   {"Unreal delete = yes please\r\n", false},
      {"Unreal delete = no\r\n", false},  {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unreal);
    databank::ClearCaches();
    Put(std::string("INTERNAL FLAG = EXISTS!\r\n") + c.unreal);
    DeleteDatabank(db);
    EXPECT_EQ(Exists(), c.kept);
    if (c.kept) {
      EXPECT_EQ(Bytes(), std::string("INTERNAL FLAG =DELETED!\r\n") + c.unreal);
    }
  }
}

// A flag already DELETED! is left as it is, and EnsureDatabank later brings it back to EXISTS!.
TEST_F(LifecycleTest, DeleteOfAFlaggedDatabankKeepsItFlagged) {
  Put("INTERNAL FLAG = DELETED!\r\nUnreal delete = YES\r\n");
  DeleteDatabank(db);
  EXPECT_EQ(Bytes(), "INTERNAL FLAG = DELETED!\r\nUnreal delete = YES\r\n");
  EnsureDatabank(db);  // and back to life
  EXPECT_EQ(databank::Query(db, "INTERNAL FLAG"), "EXISTS!");
}

TEST_F(LifecycleTest, DeleteWithoutFileDoesNothing) {
  LogOn();
  DeleteDatabank(db);
  EXPECT_FALSE(Exists());
  EXPECT_FALSE(std::filesystem::exists(sb.log_path()));
}

TEST_F(LifecycleTest, DeleteLeavesTheCachesAsTheyAre) {
  Put("a=1\r\n");
  EXPECT_EQ(databank::Query(db, "a"), "1");
  DeleteDatabank(db);
  EXPECT_FALSE(Exists());
  // The first store of a ring goes to slot 1.
  EXPECT_EQ(State().ReadCache[1].key, "a");
  EXPECT_EQ(databank::Query(db, "a"), "");  // the stale slot does not answer
}

TEST_F(LifecycleTest, DeleteThatFailsLeavesTheDatabank) {
  Put("a=1\r\n");
  // The hook throws before the platform's "remove"; DeleteDatabank reports it as databank::Error
  // and the file is left whole.
  sb.platform().before_call = [](const char* what) {
    if (std::string(what) == "remove")
      throw platform::Error(platform::ErrorKind::AccessDenied, "delete", "", "refused by the test");
  };
  EXPECT_THROW(DeleteDatabank(db), databank::Error);
  sb.platform().before_call = nullptr;
  EXPECT_EQ(Bytes(), "a=1\r\n");
}

// FreeNumberedPath adds a trailing "\" to dir in place and returns the first number from 1 that is
// not a file: a folder named 1 is free, and once 1 and 2 are files the answer is 3, whatever "1x"
// is. A missing folder gives 1.
TEST_F(LifecycleTest, FreeNumberedPathSkipsFilesOnly) {
  std::filesystem::create_directories(sb.File("Data\\1"));  // a folder does not take its number
  Sandbox::Write(sb.File("Data\\2"), "");
  std::string dir = sb.Path("Data");
  EXPECT_EQ(FreeNumberedPath(dir), sb.Path("Data\\1"));
  EXPECT_EQ(dir, sb.Path("Data") + "\\");

  Sandbox::Write(sb.File("Data\\1x"), "");
  std::filesystem::remove(sb.File("Data\\1"));
  Sandbox::Write(sb.File("Data\\1"), "");
  EXPECT_EQ(FreeNumberedPath(dir), sb.Path("Data\\3"));
  EXPECT_EQ(dir, sb.Path("Data") + "\\");  // already ended with "\": unchanged

  std::string missing = sb.Path("nowhere");
  EXPECT_EQ(FreeNumberedPath(missing), sb.Path("nowhere\\1"));
}

}  // namespace
