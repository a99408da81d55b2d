// Serial families: NextSerial and the serial-count cache, AppendSerial,
// SimpleAddSerial and RemoveSerial.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/engine_test.h"

namespace {

using databank::AppendSerial;
using databank::NextSerial;
using databank::RemoveSerial;
using databank::SimpleAddSerial;
using databank::State;
using oxu_test::Sandbox;
using oxu_test::Log;

using oxu_test::Join;
using oxu_test::UpperAscii;

// Each test gets a sandbox databank at lists\db, counts, logs and caches as EngineTest sets them
// up; the expected swap file name carries that path with dots for separators, and RemoveEntryLog
// joins the lines one key removal writes: its own line, the swap allocation, then the Set lines
// for a blank value.
class SerialTest : public oxu_test::EngineTest {
 protected:
  SerialTest() : EngineTest("lists\\db") {}
  std::string Swap() const { return sb.tmp() + "\\DSP.lists.db.TMP"; }
  Log RemoveEntryLog(const std::string& key) {
    Log log{"Database " + db + " serial 0 RemoveEntry [" + key + "]",
            "Database [" + db + "] ==>> allocated swap [" + Swap() + "]"};
    for (auto& line : SetLog(key, "", "Removing. Doesn't fit in or is empty (using standard method). ", 1, 2))
      log.push_back(line);
    return log;
  }
};

// The count is the first member number missing from the file; "after" shows that only a blank
// member is removed from the file. For example, Name1, Name2 and Name4 give 3 and leave the file
// as it was.
TEST_F(SerialTest, NextSerialCountsUpToTheFirstGap) {
  struct Case {
    const char* before;
    const char* key;
    std::int32_t next;
    const char* after;
  };
  const Case cases[] = {
      {"Other=1\r\n", "Name", 1, "Other=1\r\n"},
      {"Name1=a\r\nName2=b\r\nName4=d\r\n", "Name", 3, "Name1=a\r\nName2=b\r\nName4=d\r\n"},
      {" name1 = a \r\nNAME2=b\r\n", "Name", 3, " name1 = a \r\nNAME2=b\r\n"},  // found as Query finds keys
      {"Name01=a\r\n", "Name", 1, "Name01=a\r\n"},                              // no leading zeros
      {"Name1=a\r\nName2=  \r\nName3=c\r\n", "Name", 2, "Name1=a\r\nName3=c\r\n"},  // a blank member ends it
      {"Name1=a\r\nName 1=b\r\n", "Name ", 2, "Name1=a\r\nName 1=b\r\n"},          // the key as passed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // Each case rewrites the same file, so without clearing, a slot stored by the previous case
    // could answer this one.
    databank::ClearCaches();
    Put(c.before);
    EXPECT_EQ(NextSerial(db, c.key), c.next);
    EXPECT_EQ(Bytes(), c.after);
  }
}

// With no file the answer is 1 whether the cache is on or off, no serial-count slot is filled, and
// the count does not create the file.
TEST_F(SerialTest, NextSerialWithoutFileIsOneAndStoresNothing) {
  for (bool cache_off : {false, true}) {
    SCOPED_TRACE(cache_off);
    State().CacheOff = cache_off;
    EXPECT_EQ(NextSerial(db, "Name"), 1);
    EXPECT_EQ(State().SerialCountCacheNext, 0);
    for (const auto& slot : State().SerialCountCache) EXPECT_TRUE(slot.name.empty());
  }
  EXPECT_FALSE(Exists());
}

// The first call logs one Query per member plus one for the first missing number, so three lines
// for two members, and stores the count with the file's current stamp.
TEST_F(SerialTest, RepeatedNextSerialIsAnsweredFromTheCache) {
  Put("Name1=a\r\nName2=b\r\n");
  LogOn();
  EXPECT_EQ(NextSerial(db, "Name"), 3);
  EXPECT_EQ(sb.LogMessages(), (Log{QueryLine("Name1", "a"), QueryLine("Name2", "b"), QueryLine("Name3", "")}));
  // Stores go round three slots, and the index is advanced before each store, so the first store
  // after clearing lands in slot 1.
  const auto& slot = State().SerialCountCache[1];  // the first store goes to slot 1
  EXPECT_EQ(slot.name, db);
  EXPECT_EQ(slot.key, "Name");
  EXPECT_EQ(slot.next, 3);
  EXPECT_EQ(slot.stamp, databank::FileStamp(db));

  sb.ClearLog();
  EXPECT_EQ(NextSerial(db, "Name"), 3);
  // No log file means the second call ran no Query; an unchanged index means it stored nothing
  // new.
  EXPECT_FALSE(std::filesystem::exists(sb.log_path())) << "the second call queried";
  EXPECT_EQ(State().SerialCountCacheNext, 1) << "the second call stored";
}

// Keys are matched exactly: "name" misses the "Name" slot, is counted again although it finds the
// same members, and takes the next slot.
TEST_F(SerialTest, KeysAndNamesAreCachedExactly) {
  Put("Name1=a\r\n");
  EXPECT_EQ(NextSerial(db, "Name"), 2);
  EXPECT_EQ(NextSerial(db, "name"), 2);  // the same members, another slot
  EXPECT_EQ(State().SerialCountCache[1].key, "Name");
  EXPECT_EQ(State().SerialCountCache[2].key, "name");
  EXPECT_EQ(State().SerialCountCacheNext, 2);
}

// The upper-case name is matched exactly too. Two log lines (Query of Name1 and Name2) show it was
// counted afresh into slot 2 rather than answered from slot 1.
TEST_F(SerialTest, NamesAreCachedExactly) {
  Put("Name1=a\r\n");
  const std::string other_case = UpperAscii(db);  // the same file under another name
  EXPECT_EQ(NextSerial(db, "Name"), 2);
  LogOn();
  EXPECT_EQ(NextSerial(other_case, "Name"), 2);
  EXPECT_EQ(sb.LogMessages().size(), 2u) << "not counted again";
  EXPECT_EQ(State().SerialCountCache[2].name, other_case);
}

// The rewrite changes the file stamp, so the slot holding 2 no longer matches and the count is
// done again, giving 3.
TEST_F(SerialTest, ChangedFileRetiresTheCachedCount) {
  Put("Name1=a\r\n");
  EXPECT_EQ(NextSerial(db, "Name"), 2);
  Put("Name1=a\r\nName2=b\r\n");  // another writer
  EXPECT_EQ(NextSerial(db, "Name"), 3);
}

// With CacheOff, each call queries Name1 and Name2, giving four lines in all, and no slot is ever
// stored.
TEST_F(SerialTest, CacheOffCountsEveryTime) {
  Put("Name1=a\r\n");
  State().CacheOff = true;
  LogOn();
  EXPECT_EQ(NextSerial(db, "Name"), 2);
  EXPECT_EQ(NextSerial(db, "Name"), 2);
  EXPECT_EQ(sb.LogMessages().size(), 4u);
  EXPECT_EQ(State().SerialCountCacheNext, 0);
}

// Only the first append counts: its Query of Name1 finds nothing. The later appends take their
// numbers from the cached count. The index then points at slot 1, which is the slot stored last.
TEST_F(SerialTest, ThreeAppendsWriteMembersOneTwoThreeCountingOnce) {
  Put("x=1\r\n");
  LogOn();
  AppendSerial(db, "Name", "a");
  AppendSerial(db, "Name", "b");
  AppendSerial(db, "Name", "c");
  EXPECT_EQ(Bytes(), "x=1\r\nName1=a\r\nName2=b\r\nName3=c\r\n");
  EXPECT_EQ(sb.LogMessages(), Join({
                                  {"Database " + db + " Append serial [Name] [a]", QueryLine("Name1", "")},
                                  SetLog("Name1", "a", "Appending. "),
                                  {"Database " + db + " Append serial [Name] [b]"},
                                  SetLog("Name2", "b", "Appending. "),
                                  {"Database " + db + " Append serial [Name] [c]"},
                                  SetLog("Name3", "c", "Appending. "),
                              }));
  // NextSerial stored 1 in slot 1, then the appends 2, 3 and 4 in slots 2, 0, 1.
  EXPECT_EQ(State().SerialCountCacheNext, 1);
  EXPECT_EQ(State().SerialCountCache[1].next, 4);
  EXPECT_EQ(State().SerialCountCache[0].next, 3);
  EXPECT_EQ(State().SerialCountCache[2].next, 2);
}

// The count logs DATABANK NOT FOUND with a blank serial field and stores nothing; the append
// creates the file and stores 2 in slot 1.
TEST_F(SerialTest, AppendCreatesAMissingDatabank) {
  LogOn();
  AppendSerial(db, "Name", "a");
  EXPECT_EQ(Bytes(), "Name1=a\r\n");
  EXPECT_EQ(sb.LogMessages(), Join({
                                  {"Database " + db + " Append serial [Name] [a]",
                                   "Database " + db + " serial  Query [Name1] ==>> DATABANK NOT FOUND!!"},
                                  SetLog("Name1", "a", "Appending. "),
                              }));
  // Only the append's own store: the count found no file.
  EXPECT_EQ(State().SerialCountCacheNext, 1);
  EXPECT_EQ(State().SerialCountCache[1].next, 2);
}

TEST_F(SerialTest, AppendOfABlankValueWritesNoMemberAndKeepsTheNumberFree) {
  // Recording 2 here would let the next append write Name2 after a gap that
  // hides it and every later member from the count.
  Put("x=1\r\n");
  AppendSerial(db, "Name", "  ");
  EXPECT_EQ(Bytes(), "x=1\r\n");
  // The index points at the slot stored last, and that slot still says 1, so the next append
  // writes Name1.
  EXPECT_EQ(State().SerialCountCache[State().SerialCountCacheNext].next, 1);
  AppendSerial(db, "Name", "a");
  EXPECT_EQ(Bytes(), "x=1\r\nName1=a\r\n");
  EXPECT_EQ(NextSerial(db, "Name"), 2);
}

// The first append fills the first missing number. The second does not reuse a number that is
// still in the file. In the first case, x takes Item2, members 1 to 3 then run without a gap, and
// y goes to Item4 rather than over Item3.
TEST_F(SerialTest, AppendAfterAGapFillsItAndNeverOverwritesALaterMember) {
  const struct {
    const char* before;
    const char* after;  // after two appends, x then y
  } cases[] = {
      {"Item1=a\r\nItem3=c\r\n", "Item1=a\r\nItem3=c\r\nItem2=x\r\nItem4=y\r\n"},
      {"Item1=a\r\nItem3=c\r\nItem4=d\r\n", "Item1=a\r\nItem3=c\r\nItem4=d\r\nItem2=x\r\nItem5=y\r\n"},
      {"Item2=b\r\n", "Item2=b\r\nItem1=x\r\nItem3=y\r\n"},
      {"Item1=a\r\nItem2=\r\nItem3=c\r\n", "Item1=a\r\nItem3=c\r\nItem2=x\r\nItem4=y\r\n"},
      {"Item1=a\r\n", "Item1=a\r\nItem2=x\r\nItem3=y\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    databank::ClearCaches();
    Put(c.before);
    AppendSerial(db, "Item", "x");
    AppendSerial(db, "Item", "y");
    EXPECT_EQ(Bytes(), c.after);
  }
}

// With WriteCacheOff, the append stores the count it found (1) and not the number after its write;
// the file it then changed gives the slot a stale stamp, so NextSerial counts again.
TEST_F(SerialTest, AppendWithWriteCacheOffStoresOnlyTheCount) {
  Put("x=1\r\n");
  State().WriteCacheOff = true;
  AppendSerial(db, "Name", "a");
  EXPECT_EQ(State().SerialCountCacheNext, 1);
  EXPECT_EQ(State().SerialCountCache[1].next, 1);
  EXPECT_EQ(NextSerial(db, "Name"), 2);  // the stale slot no longer matches
}

// The append's first log line is written before Set throws on the key containing "=", and the file
// keeps its bytes.
TEST_F(SerialTest, AppendLogsBeforeItFails) {
  Put("x=1\r\n");
  LogOn();
  EXPECT_THROW(AppendSerial(db, "Na=me", "a"), databank::Error);  // Set refuses the member key
  ASSERT_FALSE(sb.LogMessages().empty());
  EXPECT_EQ(sb.LogMessages()[0], "Database " + db + " Append serial [Na=me] [a]");
  EXPECT_EQ(Bytes(), "x=1\r\n");
}

// Key2 is found despite the blanks around it and removed, and "Key2=v" is appended at the end with
// the key written trimmed. The last line, which had no line end, gets one in the rewrite. The
// serial-count cache is not touched.
TEST_F(SerialTest, SimpleAddSerialReplacesTheMemberAtTheEnd) {
  Put("Key2 = old\r\nother=1");
  LogOn();
  const auto next_before = State().SerialCountCacheNext;
  SimpleAddSerial(db, " Key ", "v", 2);
  EXPECT_EQ(Bytes(), "other=1\r\nKey2=v\r\n");
  EXPECT_EQ(sb.LogMessages(), Join({RemoveEntryLog("Key2"), {"Database " + db + " serial 1 SimpleAddSerial [ Key ], [v]"}}));
  EXPECT_EQ(State().SerialCountCacheNext, next_before);
}

// Each case deletes the file first, so every write creates the databank; blanks in the value, zero
// and negative numbers, and "=" in the value are written unchanged.
TEST_F(SerialTest, SimpleAddSerialWritesTheValueAsPassed) {
  struct Case {
    const char* key;
    const char* value;
    std::int32_t number;
    const char* after;
  };
  const Case cases[] = {
      {"Key", " v ", 1, "Key1= v \r\n"},
      {"Key", "v", -3, "Key-3=v\r\n"},
      {"Key", "a=b", 0, "Key0=a=b\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    std::filesystem::remove(sb.File("lists\\db"));
    SimpleAddSerial(db, c.key, c.value, c.number);  // creates the databank
    EXPECT_EQ(Bytes(), c.after);
  }
}

// A key holding "=" or LF, or a value holding CR or LF, throws InvalidArgument, and the file keeps
// its bytes.
TEST_F(SerialTest, SimpleAddSerialRefusesTextsTheLineFormatCannotHold) {
  Put("Key2=old\r\n");
  const std::pair<const char*, const char*> cases[] = {{"K=ey", "v"}, {"K\ney", "v"}, {"Key", "a\rb"}, {"Key", "a\nb"}};
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    try {
      SimpleAddSerial(db, key, value, 2);
      ADD_FAILURE() << "accepted";
    } catch (const databank::Error& e) {
      EXPECT_EQ(e.kind(), platform::ErrorKind::InvalidArgument);
    }
    EXPECT_EQ(Bytes(), "Key2=old\r\n");
  }
}

// The first member whose value matches, ignoring case and outer blanks (" a " matches "A"), takes
// the last member's value, and the last member is removed. Removing B from three members moves C
// into Name2 and drops Name3.
TEST_F(SerialTest, RemoveSerialMovesTheLastMemberIntoTheGap) {
  struct Case {
    const char* before;
    const char* value;
    const char* after;
  };
  const Case cases[] = {
      {"Name1 = A\r\nName2 = B\r\nName3 = C\r\n", "B", "Name1 = A\r\nName2 =C \r\n"},
      {"Name1 = A\r\nName2 = B\r\nName3 = C\r\n", "C", "Name1 = A\r\nName2 = B\r\n"},
      {"Name1 = A\r\nName2 = B\r\nName3 = C\r\n", " a ", "Name1 =C \r\nName2 = B\r\n"},
      {"name1=A\r\nNAME2=B\r\nName3=C\r\n", "a", "name1=C\r\nNAME2=B\r\n"},  // members in any case
      {"Name1=A\r\nx=1\r\n", "A", "x=1\r\n"},                                // the only member
      {"x=1\r\n", "A", "x=1\r\n"},                                           // no member
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + "|" + c.value);
    databank::ClearCaches();
    Put(c.before);
    RemoveSerial(db, "Name", c.value);
    EXPECT_EQ(Bytes(), c.after);
  }
}

// The count queries members 1 to 4, FindSerial names the matching member, and the last member's
// value comes from the read cache the count filled. Then Name2 is overwritten and Name3 is
// removed.
TEST_F(SerialTest, RemoveSerialLogsEveryStep) {
  Put("Name1 = A\r\nName2 = B\r\nName3 = C\r\n");
  LogOn();
  RemoveSerial(db, "Name", "B");
  EXPECT_EQ(sb.LogMessages(),
            Join({
                {QueryLine("Name1", "A"), QueryLine("Name2", "B"), QueryLine("Name3", "C"), QueryLine("Name4", ""),
                 "Database " + db + " serial 1 FindSerial ==>> [Name2]",
                 "Database " + db + " Query [Name3] ==>> DeCached from read cache [C]"},
                SetLog("Name2", "C ", "Overwriting existant. Inscribing. String enlarged (to 2 bytes). ", 0, 0, 2),
                RemoveEntryLog("Name3"),
            }));
}

// The file is left unchanged, and the last log line gives the reason. A value found only under a
// key that is not a member also counts as a miss: OldName2, Name4 past the gap at 3, and Name02
// with its leading zero.
TEST_F(SerialTest, RemoveSerialLeavesTheDatabankWhenNoMemberHoldsTheValue) {
  struct Case {
    const char* before;
    const char* value;
    const char* why;
  };
  const Case cases[] = {
      {"Name1=A\r\nName2=B\r\nName3=C\r\n", "Z", "VALUE NOT FOUND"},
      {"Name1=A\r\n", "Z", "VALUE NOT FOUND"},
      {"Name1=A\r\nName2=B\r\nOldName2=Z\r\n", "Z", "[OldName2] IS NO MEMBER"},
      {"Name1=A\r\nName2=B\r\nName4=Z\r\n", "Z", "[Name4] IS NO MEMBER"},  // beyond the gap
      {"Name1=A\r\nName2=B\r\nName02=Z\r\n", "Z", "[Name02] IS NO MEMBER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    databank::ClearCaches();
    Put(c.before);
    LogOn();
    RemoveSerial(db, "Name", c.value);
    EXPECT_EQ(Bytes(), c.before);
    EXPECT_EQ(sb.LogMessages().back(),
              "Database " + db + " RemoveSerial [Name] [" + c.value + "] ==>> " + c.why + ", nothing removed");
  }
}

// Only the count's Query runs, it logs DATABANK NOT FOUND, and no file is created.
TEST_F(SerialTest, RemoveSerialWithoutDatabankChangesNothing) {
  LogOn();
  RemoveSerial(db, "Name", "A");
  EXPECT_FALSE(Exists());
  EXPECT_EQ(sb.LogMessages(), (Log{"Database " + db + " serial  Query [Name1] ==>> DATABANK NOT FOUND!!"}));
}

}  // namespace
