// The I/O log: its line frame and its generations.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/sandbox.h"

namespace {

// Each test gets a fresh Sandbox, whose platform supplies the fake clock and the program folder
// that hold the log file read by LogText.
class IoLogTest : public ::testing::Test {
 protected:
  oxu_test::Sandbox sb;
  std::string LogText() { return oxu_test::Sandbox::Read(sb.log_path()); }
};

// The head is the fake clock's date and time, then the fraction of a second with trailing zeros
// dropped, and no dot at all for a whole second; each case clears the log first so it sees only
// its own line.
TEST_F(IoLogTest, FrameShowsDateTimeAndFraction) {
  struct Case {
    int h, m, s;
    double fraction;
    const char* head;
  };
  const Case cases[] = {
      {12, 38, 26, 0.5, "07-05-2003 12:38:26.5| "},
      {12, 38, 26, 0.0, "07-05-2003 12:38:26| "},          // a whole second has no fraction
      {12, 38, 26, 0.5078125, "07-05-2003 12:38:26.5078125| "},
      {23, 59, 59, 0.25, "07-05-2003 23:59:59.25| "},
      {0, 0, 0, 1.0 / 65536, "07-05-2003 00:00:00.00001525879| "},  // tiny: plain decimals
      {0, 0, 1, 0.1, "07-05-2003 00:00:01.1| "},                   // single precision near 1 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    sb.ClearLog();
    sb.platform().SetClock(c.h, c.m, c.s, c.fraction);
    databank::WriteIoLog("hello");
    EXPECT_EQ(LogText(), std::string(c.head) + "hello\r\n");
  }
}

TEST_F(IoLogTest, FractionHasAtMostSevenSignificantDigits) {
  // 45506.51 in single precision is 45506.51171875: seven digits give .5117188.
  sb.platform().SetClock(12, 38, 26, 0.51);
  databank::WriteIoLog("m");
  EXPECT_EQ(LogText(), "07-05-2003 12:38:26.5117188| m\r\n");
}

// Both lines carry the same head and end in CRLF; the second write appends rather than replacing
// the file.
TEST_F(IoLogTest, LinesAreAppended) {
  sb.platform().SetClock(1, 2, 3);
  databank::WriteIoLog("one");
  databank::WriteIoLog("two");
  EXPECT_EQ(LogText(), "07-05-2003 01:02:03| one\r\n07-05-2003 01:02:03| two\r\n");
}

TEST_F(IoLogTest, LineBreaksInAMessageCannotForgeLines) {
  sb.platform().SetClock(1, 2, 3);
  // Every CR and LF inside the message is written as a <CR> or <LF> marker, so the embedded head
  // stays inside one line and only the final CRLF ends it.
  databank::WriteIoLog("a\r\n07-05-2003 01:02:03| forged\nb\rc");
  EXPECT_EQ(LogText(), "07-05-2003 01:02:03| a<CR><LF>07-05-2003 01:02:03| forged<LF>b<CR>c\r\n");
}

// Without preserving, StartIoLog turns logging on and deletes the old log outright; nothing is
// created until the next write.
TEST_F(IoLogTest, StartDeletesTheOldLog) {
  oxu_test::Sandbox::Write(sb.log_path(), "old\r\n");
  databank::StartIoLog(false);
  EXPECT_TRUE(databank::State().IoLogOn);
  EXPECT_FALSE(std::filesystem::exists(sb.log_path()));
}

// With preserving, the current log is renamed to ".x" and replaces any older ".x"; with no current
// log, any ".x" is removed, so at most one generation survives.
TEST_F(IoLogTest, StartPreservingKeepsOneGeneration) {
  const auto x = sb.root() / "prog" / "Database_IO.log.x";
  databank::StartIoLog(true);  // no log yet: nothing renamed, log on
  EXPECT_TRUE(databank::State().IoLogOn);
  EXPECT_FALSE(std::filesystem::exists(x));

  oxu_test::Sandbox::Write(sb.log_path(), "first\r\n");
  databank::StartIoLog(true);
  EXPECT_EQ(oxu_test::Sandbox::Read(x), "first\r\n");
  EXPECT_FALSE(std::filesystem::exists(sb.log_path()));

  oxu_test::Sandbox::Write(sb.log_path(), "second\r\n");
  databank::StartIoLog(true);
  EXPECT_EQ(oxu_test::Sandbox::Read(x), "second\r\n");

  databank::StartIoLog(true);  // nothing written since: the .x generation goes
  EXPECT_FALSE(std::filesystem::exists(x));
}

TEST_F(IoLogTest, UnwritableLogFailsTheLoggingOperationOnly) {
  // A program folder that does not exist makes the log unwritable; WriteIoLog throws even while
  // logging is off.
  sb.platform().SetProgramDir((sb.root() / "no such folder").string());
  EXPECT_THROW(databank::WriteIoLog("x"), databank::Error);
  // With the log off nothing is logged, so nothing fails.
  EXPECT_EQ(databank::Query(sb.Path("db"), "k"), "");
  databank::State().IoLogOn = true;
  // With logging on, the failure of the log line fails the Query itself, and the error names both
  // the log file and the operation.
  try {
    databank::Query(sb.Path("db"), "k");
    FAIL() << "a Query whose log line cannot be written must fail";
  } catch (const databank::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Database_IO.log"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Query"), std::string::npos) << e.what();
  }
}

}  // namespace
