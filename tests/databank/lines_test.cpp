// Line access: NumberOfLines, QueryByLineNumber and their two caches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <filesystem>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/engine_test.h"

namespace {

using databank::EntryPair;
using databank::NumberOfLines;
using databank::QueryByLineNumber;
using databank::State;
using oxu_test::Sandbox;
using oxu_test::Log;

using oxu_test::UpperAscii;

class LinesTest : public oxu_test::EngineTest {
 protected:
  // True only when the log file does not exist at all, which is how these tests show that a call
  // wrote no message.
  bool LogEmpty() const { return !std::filesystem::exists(sb.log_path()); }
  // Expected message of a counted file; the hidden-file test passes channel 0 and count 0, the
  // other tests channel 1.
  std::string CountLine(const std::string& name, int channel, int count) {
    return "Database " + name + " serial " + std::to_string(channel) + "(number of lines) ==>> [" +
           std::to_string(count) + "]";
  }
  // Expected message of a line read from the file; an unanswered line logs key and value empty, as
  // in "[3] ==>> [=]".
  std::string FileLine(int number, const std::string& key, const std::string& value, int channel = 1) {
    return "Database " + db + " serial " + std::to_string(channel) + " QueryByLineNumber [" + std::to_string(number) +
           "] ==>> [" + key + "=" + value + "]";
  }
  // Nothing stored in either cache: both next indices at 0 and every slot without a name.
  void ExpectCachesEmpty() {
    EXPECT_EQ(State().LineCountCacheNext, 0);
    EXPECT_EQ(State().LineCacheNext, 0);
    for (const auto& slot : State().LineCountCache) EXPECT_TRUE(slot.name.empty());
    for (const auto& slot : State().LineCache) EXPECT_TRUE(slot.name.empty());
  }
};

// The cases trace the counting rules: CR LF and a lone CR end lines, a lone LF is text, and only
// one final empty line is dropped, so "a=1\r\nb=2\r\n\r\n\r\n" reads as "a=1", "b=2", "", "" and
// counts 3, while "\r\n\r\nx" keeps both leading empty lines and counts 3.
TEST_F(LinesTest, NumberOfLinesLeavesOutOnlyAFinalEmptyLine) {
  struct Case {
    const char* bytes;
    std::int32_t count;
  };
  const Case cases[] = {
      {"a=1\r\nb=2\r\n", 2},
      {"a=1\r\nb=2", 2},
      {"a=1\r\nb=2\r\n\r\n", 2},
      {"a=1\r\nb=2\r\n\r\n\r\n", 3},
      {"\r\n", 0},
      {"\r\n\r\nx", 3},
      {"a\rb\rc\r", 3},       // a lone CR ends a line
      {"a\nb\nc\n", 1},       // a lone LF does not
      {"no sign at all", 1},
  };
  // Each case writes a file of its own name, so no count stored under an earlier case's name can
  // answer.
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string rel = "count" + std::to_string(++i);
    Sandbox::Write(sb.File(rel), c.bytes);
    EXPECT_EQ(NumberOfLines(sb.Path(rel)), c.count);
  }
}

// An empty databank, a missing name and a folder all count 0 and answer an empty pair, with no
// message and no cache slot filled.
TEST_F(LinesTest, NothingToCount) {
  Put("");
  std::filesystem::create_directories(sb.File("folder"));
  LogOn();
  for (const std::string& name : {db, sb.Path("missing"), sb.Path("folder")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NumberOfLines(name), 0);
    EXPECT_EQ(QueryByLineNumber(name, 1), EntryPair{});
  }
  // A trailing separator on the folder's name is answered the same way.
  EXPECT_EQ(QueryByLineNumber(sb.Path("folder") + "\\", 1), EntryPair{});
  EXPECT_TRUE(LogEmpty());
  ExpectCachesEmpty();
}

TEST_F(LinesTest, NumberOfLinesIsLoggedAndCachedByName) {
  Put("a=1\r\nb=2\r\n");
  LogOn();
  EXPECT_EQ(NumberOfLines(db), 2);
  EXPECT_EQ(sb.LogMessages(), Log{CountLine(db, 1, 2)});
  // The first stored count lands in slot 1, after which LineCountCacheNext reads 1; the slot keeps
  // the file's stamp for later comparison.
  const auto& slot = State().LineCountCache[1];
  EXPECT_EQ(slot.name, db);
  EXPECT_EQ(slot.count, 2);
  EXPECT_EQ(slot.stamp, databank::FileStamp(db));

  sb.ClearLog();
  EXPECT_EQ(NumberOfLines(db), 2);  // from the cache: no message
  EXPECT_TRUE(LogEmpty());
  EXPECT_EQ(State().LineCountCacheNext, 1);

  // The cache matches the name as given, so the upper-case spelling is counted again, logged and
  // stored in slot 2.
  const std::string other_case = UpperAscii(db);  // the same file under another name
  EXPECT_EQ(NumberOfLines(other_case), 2);
  EXPECT_EQ(sb.LogMessages(), Log{CountLine(other_case, 1, 2)});
  EXPECT_EQ(State().LineCountCache[2].name, other_case);

  // Rewriting the file changes its stamp, so the count cached for db no longer answers and the
  // file is counted again.
  Put("a=1\r\nb=2\r\nc=3\r\n");  // another writer
  sb.ClearLog();
  EXPECT_EQ(NumberOfLines(db), 3);
  EXPECT_EQ(sb.LogMessages(), Log{CountLine(db, 1, 3)});
}

// With CacheOff every call reads the file and logs, and no slot of either cache is filled.
TEST_F(LinesTest, CacheOffCountsEveryTime) {
  Put("a=1\r\n");
  State().CacheOff = true;
  LogOn();
  EXPECT_EQ(NumberOfLines(db), 1);
  EXPECT_EQ(NumberOfLines(db), 1);
  EXPECT_EQ(QueryByLineNumber(db, 1), (EntryPair{"a", "1"}));
  EXPECT_EQ(QueryByLineNumber(db, 1), (EntryPair{"a", "1"}));
  EXPECT_EQ(sb.LogMessages(), (Log{CountLine(db, 1, 1), CountLine(db, 1, 1), FileLine(1, "a", "1"), FileLine(1, "a", "1")}));
  ExpectCachesEmpty();
}

// A hidden file counts 0 and logs channel 0, yet that count is still stored under its name; the
// line query then stores nothing.
TEST_F(LinesTest, HiddenFileHasALengthButIsNotFound) {
  Sandbox::Write(sb.File(".hidden"), "a=1\r\nb=2\r\n");
  Sandbox::Hide(sb.File(".hidden"));
  const std::string hidden = sb.Path(".hidden");
  LogOn();
  EXPECT_EQ(NumberOfLines(hidden), 0);
  EXPECT_EQ(sb.LogMessages(), Log{CountLine(hidden, 0, 0)});
  EXPECT_EQ(State().LineCountCache[1].name, hidden);
  EXPECT_EQ(QueryByLineNumber(hidden, 1), EntryPair{});
  EXPECT_EQ(State().LineCacheNext, 0);
}

TEST_F(LinesTest, QueryByLineNumberAnswersEntriesOnly) {
  Put("Alpha = 1\r\n\r\nno sign\r\na=b=c\r\n=x\r\n  k  =  v  \r\nlast");
  struct Case {
    std::int32_t line;
    EntryPair pair;
  };
  const Case cases[] = {
      {1, {"Alpha", "1"}}, {2, {}}, {3, {}},  // a blank line, a line without "="
      {4, {"a", "b=c"}},   {5, {"", "x"}},   {6, {"k", "v"}},
      {7, {}},             {8, {}},          {0, {}},  {-1, {}},  {INT32_MAX, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(QueryByLineNumber(db, c.line), c.pair);
  }
}

TEST_F(LinesTest, FirstLineBlank) {
  Put("\r\nAlpha=1\r\n");
  EXPECT_EQ(QueryByLineNumber(db, 1), EntryPair{});
  EXPECT_EQ(QueryByLineNumber(db, 2), (EntryPair{"Alpha", "1"}));
}

// Lines that give no entry make the reader go through the whole file, so its count (four lines
// read, the final empty one dropped: 3) is stored alongside the empty answer.
TEST_F(LinesTest, LineNotAnsweredReadsTheWholeFileAndLeavesItsCount) {
  Put("a=1\r\nb=2\r\n\r\n\r\n");
  LogOn();
  for (std::int32_t line : {0, -5, 3, 99}) {
    SCOPED_TRACE(line);
    // Clearing first makes each pass read the file instead of answering from the previous pass's
    // slots.
    databank::ClearCaches();
    sb.ClearLog();
    EXPECT_EQ(QueryByLineNumber(db, line), EntryPair{});
    EXPECT_EQ(sb.LogMessages(), Log{FileLine(line, "", "")});
    EXPECT_EQ(State().LineCountCache[1].name, db);
    EXPECT_EQ(State().LineCountCache[1].count, 3);
    EXPECT_EQ(State().LineCache[1].line, line);
    EXPECT_EQ(State().LineCache[1].pair, EntryPair{});
    sb.ClearLog();
    EXPECT_EQ(NumberOfLines(db), 3);  // answered by the count just left
    EXPECT_TRUE(LogEmpty());
  }
}

// Finding the line ends the read early, so no count is known and none is stored.
TEST_F(LinesTest, FoundLineStopsReadingAndLeavesNoCount) {
  Put("a=1\r\nb=2\r\n");
  LogOn();
  EXPECT_EQ(QueryByLineNumber(db, 1), (EntryPair{"a", "1"}));
  EXPECT_EQ(sb.LogMessages(), Log{FileLine(1, "a", "1")});
  EXPECT_EQ(State().LineCountCacheNext, 0);
  const auto& slot = State().LineCache[1];
  EXPECT_EQ(slot.name, db);
  EXPECT_EQ(slot.line, 1);
  EXPECT_EQ(slot.pair, (EntryPair{"a", "1"}));
  EXPECT_EQ(slot.stamp, databank::FileStamp(db));
}

TEST_F(LinesTest, RepeatedLineIsDeCachedUntilTheFileChanges) {
  Put("Alpha = 1\r\nb=2\r\n");
  LogOn();
  QueryByLineNumber(db, 1);
  sb.ClearLog();
  EXPECT_EQ(QueryByLineNumber(db, 1), (EntryPair{"Alpha", "1"}));
  // A cached answer logs the line's raw text, blanks included, not the trimmed pair.
  EXPECT_EQ(sb.LogMessages(), Log{"Database " + db + " Query by linenumber [1] ==>> DeCached [Alpha = 1]"});
  EXPECT_EQ(State().LineCacheNext, 1) << "a cached answer is not stored again";

  // The cache matches the name as given, so another spelling reads the file again and takes the
  // next slot.
  EXPECT_EQ(QueryByLineNumber(UpperAscii(db), 1), (EntryPair{"Alpha", "1"}));  // another name: read again
  EXPECT_EQ(State().LineCacheNext, 2);

  // The rewrite changes the stamp, so the line is read from the file again and logged as such.
  Put("Alpha = 2\r\nb=2\r\n");
  sb.ClearLog();
  EXPECT_EQ(QueryByLineNumber(db, 1), (EntryPair{"Alpha", "2"}));
  EXPECT_EQ(sb.LogMessages(), Log{FileLine(1, "Alpha", "2")});
}

}  // namespace
