// Searching entries: FindEntry, FindSerial, FindSerialNumber, the leading
// number (TrailingNumber) and RemoveAllSerials with its safe rewrite.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "databank/databank.h"
#include "tests/support/engine_test.h"

namespace {

using databank::FindEntry;
using databank::FindSerial;
using databank::FindSerialNumber;
using databank::RemoveAllSerials;
using databank::State;
using databank::TrailingNumber;
using oxu_test::Sandbox;
using oxu_test::Log;

class SearchTest : public oxu_test::EngineTest {
 protected:
  SearchTest() : EngineTest("lists\\db") {}
  // The swap path names the databank's file, or nothing when it has none.
  std::string Swap(const std::string& file = "db") const { return sb.tmp() + "\\DSP.lists." + file + ".TMP"; }
  std::filesystem::path SwapFile(const std::string& file = "db") const {
    return std::filesystem::path(sb.tmp()) / ("DSP.lists." + file + ".TMP");
  }
  // Only the databank (and the folder's write lock) in its folder, and no
  // swap file in the temporary folder.
  void ExpectNoLeftovers() {
    for (const auto& e : std::filesystem::directory_iterator(sb.File("lists")))
      if (!Sandbox::IsWriteLock(e.path())) {
        EXPECT_EQ(e.path().filename().string(), "db") << "left behind";
      }
    ExpectNoSwapFiles();
  }
};

struct FindCase {
  const char* text;
  const char* value;  // FindSerial only
  const char* expected;
};

TEST_F(SearchTest, FindEntryTakesTheLastEntryWhoseValueHoldsTheText) {
  Put("A = red\r\nB=dark red \r\nC = blue\r\nred without sign\r\nD=\r\nE= \r\n");
  const FindCase cases[] = {
      {"RED", "", "B"},     {" red ", "", "B"},  // the text is trimmed; case aside
      {"k r", "", "B"},     {"blue", "", "C"},  {"green", "", ""},
      {"without", "", ""},  // a line without "=" never matches
      {"", "", "E"},        // blank text: the last non-empty (untrimmed) value part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FindEntry(db, c.text), c.expected);
  }
}

TEST_F(SearchTest, FindSerialTakesTheLastEntryWithTheKeyPartAndTheValue) {
  Put("Name1 = x\r\nName2 = y\r\nOldName3 = y\r\nNames\r\n = y\r\nOther = yy\r\nname4 =\r\n");
  const FindCase cases[] = {
      {"name", "Y", "OldName3"},  // found anywhere in the key; the last match wins
      {" Name ", " x ", "Name1"},  // both trimmed
      {"NAME2", "y", "Name2"},     // key as in the file
      {"", "y", "OldName3"},       // blank text: the last non-empty key with that value
      {"Name", "z", ""},
      {"Other", "y", ""},          // the value must be equal, not contained
      {"Names", "", ""},           // a line without "=" never matches
      {"name4", "", "name4"},      // an empty value equals a blank one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + "|" + c.value);
    EXPECT_EQ(FindSerial(db, c.text, c.value), c.expected);
  }
}

TEST_F(SearchTest, FindSerialNumberReadsWhatFollowsTheTextAsPassed) {
  Put("Name12=a\r\nOldName3=b\r\nName7=c\r\n");
  const FindCase cases[] = {
      {"Name", "a", "12"}, {"Name ", "a", "2"},  // the length of the untrimmed text counts
      {"Name", "b", "0"},                        // what follows "Name" in OldName3 is ame3
      {"Name", "zz", "0"},                       // no key found
      {"name7", "c", "0"},                       // nothing follows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + "|" + c.value);
    EXPECT_EQ(FindSerialNumber(db, c.text, c.value), std::stoi(c.expected));
  }
}

TEST_F(SearchTest, FindSerialNumberBeyondThirtyTwoBitsIsAnError) {
  Put("Name99999999999=big\r\n");
  try {
    FindSerialNumber(db, "Name", "big");
    FAIL() << "no error for a number beyond 32 bits";
  } catch (const databank::Error& e) {
    EXPECT_EQ(e.kind(), platform::ErrorKind::InvalidArgument);
    EXPECT_NE(std::string(e.what()).find("99999999999"), std::string::npos) << e.what();
  }
}

TEST_F(SearchTest, LogLinesOfTheFinds) {
  Put("Name1=x\r\nB=dark red\r\n");
  Sandbox::Write(sb.File("lists\\.hidden"), "Name1=x\r\n");
  LogOn();
  FindEntry(db, " red ");
  FindSerial(db, "Name", "x");
  FindSerialNumber(db, "Name", "x");
  const std::string missing = sb.Path("lists\\missing"), hidden = sb.Path("lists\\.hidden");
  EXPECT_EQ(FindEntry(missing, "x"), "");
  EXPECT_EQ(FindSerial(hidden, "Name", "x"), "");
  EXPECT_EQ(FindSerialNumber(missing, "Name", "x"), 0);
  EXPECT_EQ(sb.LogMessages(), (Log{
                                  "Database " + db + " serial 1 FindEntry [ red ] ==>> [B]",
                                  "Database " + db + " serial 1 FindSerial ==>> [Name1]",
                                  "Database " + db + " serial 1 FindSerial ==>> [Name1]",
                                  "Database " + missing + " serial 0 FindEntry [x] ==>> []",
                                  "Database " + hidden + " serial 0 FindSerial ==>> []",
                                  "Database " + missing + " serial 0 FindSerial ==>> []",
                              }));
}

TEST_F(SearchTest, ZeroLengthDatabankFindsNothing) {
  Put("");
  EXPECT_EQ(FindEntry(db, ""), "");
  EXPECT_EQ(FindSerial(db, "", ""), "");
  EXPECT_EQ(FindSerialNumber(db, "", ""), 0);
}

TEST(TrailingNumberTest, NumberAfterTheLeadingLetters) {
  struct Case {
    const char* text;
    std::int32_t number;
  };
  const Case cases[] = {
      {"Name12", 12}, {"Name", 0}, {"", 0}, {"12", 12}, {"Name_7", 7}, {"Name-3", -3}, {"Name 12", 12},
      {"Name1 2", 12},            // blanks inside are ignored
      {"Name\t1\n2", 12},         // and so are tabs and line feeds
      {"Name1\r2", 1},            // but not a carriage return
      {"Name1x2", 1}, {"Name@5", 0}, {"Name+5", 5}, {"Name--3", 0}, {"Name007", 7},
      {"[\\]^_`{|}~9", 9},        // every code from 65 up is skipped
      {"\xC4\xD6\x7F" "7", 7},
      // Rounding: halves to the even neighbour, decided on the exact digits.
      {"Name12.5", 12}, {"Name13.5", 14}, {"Name12.50001", 13}, {"Name12.4999", 12}, {"Name-2.5", -2},
      {"Name-3.5", -4}, {"Name.5", 0}, {"Name.6", 1}, {"Name1.", 1}, {"Name-", 0}, {"Name.", 0},
      // No exponents, no radix prefixes: the number ends before them.
      {"Name1E3", 1}, {"Name1D3", 1}, {"Name&H10", 0}, {"Name0x10", 0},
      // The ends of the 32-bit range.
      {"Name2147483647", 2147483647}, {"Name-2147483648", INT32_MIN}, {"Name-2147483648.5", INT32_MIN},
      {"Name2147483647.49", 2147483647}, {"Name000000000000002", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrailingNumber(c.text), c.number);
  }
}

TEST(TrailingNumberTest, BeyondThirtyTwoBitsIsAnError) {
  for (const char* text : {"Name2147483648", "Name-2147483649", "Name2147483647.5", "Name99999999999",
                           "Name99999999999999999999999999"}) {
    SCOPED_TRACE(text);
    try {
      TrailingNumber(text);
      ADD_FAILURE() << "no error";
    } catch (const databank::Error& e) {
      EXPECT_EQ(e.kind(), platform::ErrorKind::InvalidArgument);
    }
  }
}

TEST_F(SearchTest, RemoveAllSerialsDropsEveryEntryWhoseKeyHoldsTheText) {
  struct Case {
    const char* text;
    const char* after;
  };
  const std::string before =
      "Name1=a\r\n  Username = b \r\nkeep me\r\nOther=Name\r\nNAMES=c\r\n\r\nName2 =d\r\nx = y  \r\n=name\r\n";
  const Case cases[] = {
      {"name", "keep me\r\nOther=Name\r\n\r\nx = y  \r\n=name\r\n"},
      {" Name2 ", "Name1=a\r\n  Username = b \r\nkeep me\r\nOther=Name\r\nNAMES=c\r\n\r\nx = y  \r\n=name\r\n"},
      {"", "keep me\r\n\r\n=name\r\n"},  // blank: every entry with a key part
      {"zzz", before.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put(before);
    RemoveAllSerials(db, c.text);
    EXPECT_EQ(Bytes(), c.after);
    ExpectNoLeftovers();
  }
}

TEST_F(SearchTest, RemoveAllSerialsEndsEveryKeptLineWithCrLf) {
  Put("a=1\rkeep\r\nName=2\r\nlast=3");
  RemoveAllSerials(db, "name");
  EXPECT_EQ(Bytes(), "a=1\r\nkeep\r\nlast=3\r\n");
}

TEST_F(SearchTest, RemoveAllSerialsLogsItsChannels) {
  Put("Name1=a\r\nb=2\r\n");
  LogOn();
  RemoveAllSerials(db, "Name");
  EXPECT_EQ(sb.LogMessages(), (Log{
                                  "Database [" + db + "] ==>> allocated swap [" + Swap() + "]",
                                  "Database " + db + " serial 1 RemoveAllSerials [Name]",
                                  "Swap serial 2 RemoveAllSerials",
                              }));
  EXPECT_EQ(Bytes(), "b=2\r\n");
}

TEST_F(SearchTest, RemoveAllSerialsOnAZeroLengthDatabank) {
  Put("");
  RemoveAllSerials(db, "x");
  EXPECT_TRUE(std::filesystem::exists(sb.File("lists\\db")));
  EXPECT_EQ(Bytes(), "");
  ExpectNoLeftovers();
}

TEST_F(SearchTest, RemoveAllSerialsOnAMissingDatabank) {
  LogOn();
  RemoveAllSerials(db, " x ");
  EXPECT_FALSE(std::filesystem::exists(sb.File("lists\\db")));
  EXPECT_EQ(sb.LogMessages(), (Log{
                                  "Database [" + db + "] ==>> allocated swap [" + Swap("") + "]",
                                  "Database " + db + " serial 0 RemoveAllSerials [ x ] DATABANK NOT FOUND!!",
                              }));
  ExpectNoSwapFiles();
}

TEST_F(SearchTest, RemoveAllSerialsClearsAStaleSwapFileEvenWithoutDatabank) {
  Sandbox::Write(SwapFile(""), "stale");
  sb.platform().SetClock(12, 0, 0, 0.0, 0.25);
  RemoveAllSerials(db, "x");
  EXPECT_FALSE(std::filesystem::exists(SwapFile("")));
  Log log = sb.LogMessages();  // the timeout is logged even with the log off
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "!!! Swap conflict [" + Swap("") + "] TIMEOUT. File removed.");
}

TEST_F(SearchTest, RemoveAllSerialsNeverLeavesAPartialDatabank) {
  const std::string before = "Name1=a\r\nkeep=1\r\nName2=b\r\nkeep=2\r\n";
  const std::string after = "keep=1\r\nkeep=2\r\n";
  bool done = false;
  for (long n = 1; n < 100 && !done; ++n) {
    SCOPED_TRACE(n);
    Put(before);
    sb.platform().FailAt(n);
    try {
      RemoveAllSerials(db, "name");
      done = true;
    } catch (const databank::Error&) {
    }
    sb.platform().FailAt(0);
    const std::string now = Bytes();
    EXPECT_TRUE(now == before || now == after) << now;
    if (done) {
      EXPECT_EQ(now, after);
    }
    std::filesystem::remove(SwapFile());  // a failed release may leave it
    for (const auto& e : std::filesystem::directory_iterator(sb.File("lists")))
      if (!Sandbox::IsWriteLock(e.path())) {
        EXPECT_EQ(e.path().filename().string(), "db") << "temporary file left behind";
      }
  }
  EXPECT_TRUE(done);
}

}  // namespace
