// Cache maintenance: ClearCaches and the matching rules of ForgetCached.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/sandbox.h"

namespace {

using databank::ClearCaches;
using databank::ForgetCached;
using databank::State;
using oxu_test::Sandbox;
using Log = std::vector<std::string>;

bool Empty(const databank::ValueSlot& s) { return s.path.empty() && s.stamp.empty() && s.key.empty() && s.value.empty(); }
bool Empty(const databank::SerialCountSlot& s) {
  return s.name.empty() && s.stamp.empty() && s.key.empty() && s.next == 0;
}
bool Empty(const databank::LineCountSlot& s) { return s.name.empty() && s.stamp.empty() && s.count == 0; }
bool Empty(const databank::LineSlot& s) {
  return s.name.empty() && s.stamp.empty() && s.line == 0 && s.pair == databank::EntryPair{};
}

// The empty slots of all five tables, named by table letter and slot number:
// R(ead), W(rite), S(erial count), C (line count), L(ine).
std::vector<std::string> EmptySlots() {
  const auto& s = State();
  std::vector<std::string> ids;
  for (int i = 0; i < databank::kCacheSlots; ++i) {
    const std::string n = std::to_string(i);
    if (Empty(s.ReadCache[i])) ids.push_back("R" + n);
    if (Empty(s.WriteCache[i])) ids.push_back("W" + n);
    if (Empty(s.SerialCountCache[i])) ids.push_back("S" + n);
    if (Empty(s.LineCountCache[i])) ids.push_back("C" + n);
    if (Empty(s.LineCache[i])) ids.push_back("L" + n);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

class CacheMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State().TempDir = sb.tmp();
    State().RunPath = "C:\\run";
  }
  void LogOn() {
    databank::StartIoLog(false);
    sb.ClearLog();
  }
  // Slots of the databank named "db" (path C:\run\db) and of another one.
  // WriteCache slot 2 stays as at start.
  void Fill() {
    auto& s = State();
    const std::string path = "C:\\run\\db";
    s.ReadCache = {{{path, "s", "Colour", "red"}, {"C:\\other", "s", "colour", "x"}, {path, "s", "Size", "y"}}};
    s.WriteCache = {{{path, "s", "Size", "1"}, {"C:\\other", "s", "Shape", "red"}, {}}};
    s.SerialCountCache = {{{"db", "s", "Colour", 3}, {"other", "s", "Name", 2}, {"db", "s", "Size", 5}}};
    s.LineCountCache = {{{"db", "s", 4}, {"other", "s", 2}, {" db ", "s", 1}}};
    s.LineCache = {{{"db", "s", 1, {"Colour", "red"}}, {"other", "s", 2, {"Name", "db"}}, {"db", "s", 3, {"", "v"}}}};
    s.ReadCacheNext = 2;
    s.WriteCacheNext = 0;
    s.SerialCountCacheNext = 1;
    s.LineCountCacheNext = 2;
    s.LineCacheNext = 1;
  }

  Sandbox sb;
};

TEST_F(CacheMaintenanceTest, ForgetCachedMatchingRules) {
  struct Case {
    const char* text;
    std::vector<std::string> emptied;  // besides W2, empty from the start
  };
  const Case cases[] = {
      {"C:\\run\\db", {"R0", "R2", "W0"}},           // a path: the read and write caches
      {"  c:\\RUN\\DB ", {"R0", "R2", "W0"}},        // trimmed, case aside
      {"db", {"S0", "S2", "C0", "C2", "L0", "L2"}},  // a name: the other three
      {"colour", {"R0", "R1", "S0", "L0"}},          // a key, whatever the databank
      {"NAME", {"S1", "L1"}},
      {"other", {"S1", "C1", "L1"}},                 // C:\other is a path, not the name
      {"red", {}},                                   // values are not compared
      {"s", {}},                                     // nor are stamps
      {"", {"L2"}},                                  // blank: every slot with a blank field
      {"   ", {"L2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("[") + c.text + "]");
    Fill();
    ForgetCached(c.text);
    std::vector<std::string> expected = c.emptied;
    expected.push_back("W2");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(EmptySlots(), expected);
    // The ring indices stay where they were.
    EXPECT_EQ(State().ReadCacheNext, 2);
    EXPECT_EQ(State().WriteCacheNext, 0);
    EXPECT_EQ(State().SerialCountCacheNext, 1);
    EXPECT_EQ(State().LineCountCacheNext, 2);
    EXPECT_EQ(State().LineCacheNext, 1);
  }
}

TEST_F(CacheMaintenanceTest, ForgetCachedOfTheLocatorEmptiesAllFiveTables) {
  // Name and path are one text: every table holds it.
  const std::string locator = "C:\\FileLoc";
  Sandbox::Write(sb.C("FileLoc"), "Temporary path=x\r\nName1=a\r\n");
  databank::Query(locator, "Temporary path");
  databank::Set(locator, "Other", "1");
  databank::NextSerial(locator, "Name");
  databank::NumberOfLines(locator);
  databank::QueryByLineNumber(locator, 1);
  EXPECT_LT(EmptySlots().size(), 15u);
  ForgetCached(" c:\\fileloc ");
  EXPECT_EQ(EmptySlots().size(), 15u);
}

TEST_F(CacheMaintenanceTest, ForgottenAnswerIsReadAgainAndStoredWhereTheRingSays) {
  Sandbox::Write(sb.File("db"), "a=1\r\nb=2\r\n");
  const std::string db = sb.Path("db");
  databank::Query(db, "a");  // slot 1
  databank::Query(db, "b");  // slot 2
  LogOn();
  ForgetCached(db);
  EXPECT_EQ(databank::Query(db, "a"), "1");
  EXPECT_EQ(sb.LogMessages(), Log{"Database " + db + " serial 1 Query [a] ==>> [1]"});
  EXPECT_EQ(State().ReadCacheNext, 0);
  EXPECT_EQ(State().ReadCache[0].key, "a");
  EXPECT_TRUE(Empty(State().ReadCache[1]));
}

TEST_F(CacheMaintenanceTest, ClearCachesEmptiesEverythingAndRestartsEachRing) {
  Sandbox::Write(sb.File("db"), "a=1\r\nName1=x\r\n");
  const std::string db = sb.Path("db");
  databank::Query(db, "a");
  databank::Set(db, "b", "2");
  databank::NextSerial(db, "Name");
  databank::NumberOfLines(db);
  databank::QueryByLineNumber(db, 1);
  databank::QueryByLineNumber(db, 2);
  databank::Query(db, "zz");  // leaves every ring index off 0
  ASSERT_NE(State().ReadCacheNext, 0);
  ASSERT_NE(State().LineCacheNext, 0);
  State().WriteCacheOff = true;  // switches are no caches
  const std::string memo = State().LastResolvedName;

  ClearCaches();
  EXPECT_EQ(EmptySlots().size(), 15u);
  const auto& s = State();
  EXPECT_EQ(s.ReadCacheNext + s.WriteCacheNext + s.SerialCountCacheNext + s.LineCountCacheNext + s.LineCacheNext, 0);
  EXPECT_EQ(s.LastResolvedName, memo);
  EXPECT_EQ(s.TempDir, sb.tmp());
  EXPECT_EQ(s.RunPath, "C:\\run");
  EXPECT_TRUE(s.WriteCacheOff);

  // What was cached is read again, and the next store of each table goes to slot 1.
  LogOn();
  EXPECT_EQ(databank::Query(db, "a"), "1");
  EXPECT_EQ(databank::QueryByLineNumber(db, 1), (databank::EntryPair{"a", "1"}));
  EXPECT_EQ(databank::NumberOfLines(db), 3);
  EXPECT_EQ(sb.LogMessages(), (Log{"Database " + db + " serial 1 Query [a] ==>> [1]",
                                   "Database " + db + " serial 1 QueryByLineNumber [1] ==>> [a=1]",
                                   "Database " + db + " serial 1(number of lines) ==>> [3]"}));
  EXPECT_EQ(s.ReadCache[1].key, "a");
  EXPECT_EQ(s.LineCache[1].line, 1);
  EXPECT_EQ(s.LineCountCache[1].count, 3);
  EXPECT_EQ(s.ReadCacheNext, 1);
}

}  // namespace
