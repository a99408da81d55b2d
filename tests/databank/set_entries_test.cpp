// Several entries in one write: appended together when all are new, else
// one rewrite; never some of them.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "tests/support/engine_test.h"

namespace {

using databank::EntryPair;
using oxu_test::EngineTest;

// No setup of its own: the tests use the databank, relative path, Put and Bytes that EngineTest
// provides.
class SetEntriesTest : public EngineTest {};

// Each case deletes the file first; a null "after" means the file must still be missing. In the
// third case, the old Name1, the duplicate name1 and the empty line all go in one rewrite, and
// both new entries are written last.
TEST_F(SetEntriesTest, WritesEveryEntryInOneStep) {
  struct Case {
    const char* what;
    const char* before;  // nullptr: no file
    std::vector<EntryPair> entries;
    const char* after;   // nullptr: no file
  };
  const Case cases[] = {
      {"new databank", nullptr, {{"Name1", "A"}, {"Input1", "a.ini"}, {"Enabled1", "Yes"}},
       "Name1=A\r\nInput1=a.ini\r\nEnabled1=Yes\r\n"},
      {"new keys, appended as given", "x=1", {{" Name2 ", "B "}, {"Input2", "b.ini"}},
       "x=1\r\n Name2 =B \r\nInput2=b.ini\r\n"},
      {"a key that stands: one rewrite, new entries last", "Name1=A\r\nkeep=1\r\nname1=again\r\n\r\n",
       {{"Name1", "Z"}, {"Input1", "z.ini"}}, "keep=1\r\nName1=Z\r\nInput1=z.ini\r\n"},
      {"blank values remove their keys", "Name2=B\r\nInput2=b\r\nEnabled2=Yes\r\nother=1\r\n",
       {{"Name2", ""}, {"Input2", "  "}, {"Enabled2", ""}}, "other=1\r\n"},
      {"moved and removed at once", "Name1=A\r\nName2=B\r\nInput2=b\r\n",
       {{"Name1", "B"}, {"Input1", "b"}, {"Name2", ""}, {"Input2", ""}}, "Name1=B\r\nInput1=b\r\n"},
      {"removals on a missing databank write nothing", nullptr, {{"Name1", ""}}, nullptr},
      {"blank keys are left out", nullptr, {{" ", "x"}, {"k", "v"}}, "k=v\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(sb.File(rel));
    if (c.before) Put(c.before);
    databank::SetEntries(db, c.entries);
    if (c.after)
      EXPECT_EQ(Bytes(), c.after);
    else
      EXPECT_FALSE(std::filesystem::exists(sb.File(rel)));
    // Nothing beside the databank but the lock, no swap file left.
    for (const auto& e : std::filesystem::directory_iterator(sb.File(rel).parent_path()))
      EXPECT_TRUE(e.path() == sb.File(rel) || oxu_test::Sandbox::IsWriteLock(e.path())) << e.path();
  }
}

// After SetEntries, Query answers and the serial count follow the new file: Name1 is B, Input1 is
// gone, and the count is 2.
TEST_F(SetEntriesTest, CachedAnswersFollowTheWrite) {
  Put("Name1=A\r\n");
  EXPECT_EQ(databank::Query(db, "name1"), "A");
  databank::Set(db, "Input1", "a");
  databank::SetEntries(db, {{"NAME1", "B"}, {"Input1", ""}});
  EXPECT_EQ(databank::Query(db, "Name1"), "B");
  EXPECT_EQ(databank::Query(db, "Input1"), "");
  EXPECT_EQ(databank::NextSerial(db, "Name"), 2);
}

// One refused key or value makes the whole call throw, so even the valid first entry is not
// written.
TEST_F(SetEntriesTest, RefusedKeyOrValueWritesNothing) {
  Put("a=1\r\n");
  EXPECT_THROW(databank::SetEntries(db, {{"ok", "1"}, {"bad=key", "2"}}), databank::Error);
  EXPECT_THROW(databank::SetEntries(db, {{"ok", "1"}, {"k", "line\r\nbreak"}}), databank::Error);
  EXPECT_EQ(Bytes(), "a=1\r\n");
}

}  // namespace
