// Set and RemoveEntry: appending, inscription, the standard method, the
// write cache, and the writes the line format cannot hold.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/engine_test.h"

namespace {

using databank::RemoveEntry;
using databank::Set;
using databank::State;
using oxu_test::Sandbox;
using oxu_test::Log;

class SetTest : public oxu_test::EngineTest {
 protected:
  // Nothing but the databank (and the folder's write lock) in its folder:
  // no swap file, no temporary file.
  void ExpectNoLeftovers() {
    for (const auto& e : std::filesystem::directory_iterator(sb.File("db").parent_path())) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "db" || n == "FileLoc" || Sandbox::IsWriteLock(e.path())) << "left behind: " << n;
    }
    ExpectNoSwapFiles();
  }
};

// A blank or all-space databank name or key makes Set return before it touches anything. Even with
// the log switched on, no log file appears.
TEST_F(SetTest, BlankNameOrKeyDoesNothing) {
  LogOn();
  Set("", "k", "v");
  Set("  ", "k", "v");
  Set(db, "", "v");
  Set(db, "   ", "v");
  EXPECT_FALSE(std::filesystem::exists(sb.File("db")));
  EXPECT_FALSE(std::filesystem::exists(sb.log_path()));
}

// A name ending in a backslash names a folder and no file, so Set returns without creating that
// folder.
TEST_F(SetTest, PathEndingInBackslashDoesNothing) {
  Set("C:\\folder\\", "k", "v");
  EXPECT_FALSE(std::filesystem::exists(sb.C("folder")));
}

TEST_F(SetTest, AppendCreatesTheDatabank) {
  LogOn();
  Set(db, "Alpha", "1");
  EXPECT_EQ(Bytes(), "Alpha=1\r\n");
  EXPECT_EQ(sb.LogMessages(), SetLog("Alpha", "1", "Appending. "));
}

// An append writes key and value with their blanks exactly as passed. A rewrite by the standard
// method trims them (see StandardMethodCopyRules).
TEST_F(SetTest, AppendKeepsBlanksAsPassed) {
  Put("a=1\r\n");
  Set(db, " Key ", " v ");
  EXPECT_EQ(Bytes(), "a=1\r\n Key = v \r\n");
}

TEST_F(SetTest, AppendEndsAnUnfinishedLastLineFirst) {
  // A lone CR already ends the last line, so nothing is added before the entry. A lone LF does
  // not, so CR LF is written first, which leaves a blank line "\n\r\n".
  const std::pair<const char*, const char*> cases[] = {
      {"Beta=2", "Beta=2\r\nAlpha=1\r\n"},
      {"Beta=2\r\n", "Beta=2\r\nAlpha=1\r\n"},
      {"Beta=2\r", "Beta=2\rAlpha=1\r\n"},         // a lone CR ends a line
      {"Beta=2\n", "Beta=2\n\r\nAlpha=1\r\n"},     // a lone LF does not
      {"", "Alpha=1\r\n"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(before)));
    // Each case starts from a fresh state. Otherwise the write cache, which holds Alpha=1 from the
    // previous case, would end the call before it writes anything.
    databank::ResetState();
    State().TempDir = sb.tmp();
    Put(before);
    Set(db, "Alpha", "1");
    EXPECT_EQ(Bytes(), after);
    EXPECT_EQ(databank::Query(db, "Alpha"), "1");
  }
}

// Values compare without regard to case, so nothing is written. The write cache still records the
// value as it was passed.
TEST_F(SetTest, SameValueInOtherCaseWritesNothing) {
  Put("k=ABC\r\n");
  LogOn();
  Set(db, "K", "abc");
  EXPECT_EQ(Bytes(), "k=ABC\r\n");
  EXPECT_EQ(sb.LogMessages(), SetLog("K", "abc", " Value already recorded. Aborting write."));
  EXPECT_EQ(State().WriteCache[1].value, "abc");
}

// A repeat of the same key and value is answered from the write cache without a scan, and
// WriteCacheNext stays at 1. The cache compares case exactly, so "V" misses it and goes on to the
// scan.
TEST_F(SetTest, RepeatedSetEndsAtTheWriteCache) {
  Set(db, "k", "v");
  LogOn();
  Set(db, "k", "v");
  EXPECT_EQ(sb.LogMessages(), Log{"Database " + db + " Set [k] ==>> DeCached from write cache [v] value already recorded"});
  EXPECT_EQ(State().WriteCacheNext, 1);
  sb.ClearLog();
  Set(db, "k", "V");  // other case: no match, goes on to the scan
  EXPECT_EQ(sb.LogMessages(), SetLog("k", "V", " Value already recorded. Aborting write."));
}

// "abcdef" leaves a room of 6 bytes. "abc" fits and is padded with 3 blanks. "abcdef" fills the
// room exactly, so no padding is reported. "abcdefg" needs 7 bytes, so the old line goes and the
// entry is appended last through a swap file.
TEST_F(SetTest, InscriptionThenExactFitThenStandardMethod) {
  Put("first=1\r\nAlpha=abcdef\r\nlast=9\r\n");
  LogOn();
  Set(db, "Alpha", "abc");
  EXPECT_EQ(Bytes(), "first=1\r\nAlpha=abc   \r\nlast=9\r\n");
  EXPECT_EQ(sb.LogMessages(),
            SetLog("Alpha", "abc   ", "Overwriting existant. Inscribing. String enlarged (to 6 bytes). ", 0, 0, 3));

  sb.ClearLog();
  Set(db, "Alpha", "abcdef");
  EXPECT_EQ(Bytes(), "first=1\r\nAlpha=abcdef\r\nlast=9\r\n");
  EXPECT_EQ(sb.LogMessages(), SetLog("Alpha", "abcdef", "Overwriting existant. Inscribing. ", 0, 0, 3));

  sb.ClearLog();
  Set(db, "Alpha", "abcdefg");
  EXPECT_EQ(Bytes(), "first=1\r\nlast=9\r\nAlpha=abcdefg\r\n");
  Log expected{"Database [" + db + "] ==>> allocated swap [" + sb.tmp() + "\\DSP.C.db.TMP]"};
  for (auto& m : SetLog("Alpha", "abcdefg",
                        "Overwriting existant. Doesn't fit in or is empty (using standard method). ", 1, 2, 0))
    expected.push_back(m);
  EXPECT_EQ(sb.LogMessages(), expected);
  // A standard-method rewrite leaves neither the swap file nor a temporary file behind.
  ExpectNoLeftovers();
}

TEST_F(SetTest, InscriptionTouchesOnlyTheRoom) {
  struct Case {
    const char* before;
    const char* value;
    const char* after;
  };
  // The room runs from just after the first '=' to the line end, even when the value holds another
  // '='. In "Alpha = a=b " the room " a=b " is 5 bytes, so "c" becomes "c    ". Only the first
  // matching entry is inscribed.
  const Case cases[] = {
      {"  Alpha=abc\r\n", "xyz", "  Alpha=xyz\r\n"},
      {"Alpha=   \r\n", "ab", "Alpha=ab \r\n"},
      {"Alpha = a=b \r\n", "c", "Alpha =c    \r\n"},
      {"x=1\r\nAlpha=abc", "q", "x=1\r\nAlpha=q  "},           // up to the last byte of the file
      {"a=1\rAlpha=xyz\rb=2\r", "q", "a=1\rAlpha=q  \rb=2\r"},  // lone CR line ends
      {"Alpha=old\r\nalpha=other\r\n", "new", "Alpha=new\r\nalpha=other\r\n"},  // the first entry only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.before)));
    databank::ResetState();
    State().TempDir = sb.tmp();
    Put(c.before);
    Set(db, "Alpha", c.value);
    EXPECT_EQ(Bytes(), c.after);
  }
}

TEST_F(SetTest, StandardMethodCopyRules) {
  struct Case {
    const char* before;
    const char* value;
    const char* after;
  };
  // Only spaces count as blanks here. "x= " and "ALPHA  =3" go, while "b=\t" and "alpha\t=4" stay,
  // because a tab is neither blank nor trimmed from the key.
  const Case cases[] = {
      // blank lines and entries without key or value go; other lines stay byte for byte
      {"\r\n  a = 1  \r\nno equals\r\n   \r\nk=\r\n=v\r\n Alpha=x\r\n", "longer",
       "  a = 1  \r\nno equals\r\nAlpha=longer\r\n"},
      // every entry of the key goes, the new one is last
      {"Alpha=1\r\nb=2\r\nALPHA=3\r\n", "1234", "b=2\r\nAlpha=1234\r\n"},
      // a room of 0 always takes the standard method
      {"Alpha=\r\nb=2\r\n", "1", "b=2\r\nAlpha=1\r\n"},
      // the key's line without line end comes back with CR LF
      {"b=2\r\nAlpha=1", "22", "b=2\r\nAlpha=22\r\n"},
      // near misses of the key stay; an entry whose value is blanks goes
      {"Alph=1\r\nAlphabet=2\r\nx= \r\n=y \r\nALPHA  =3\r\nalpha\t=4\r\nb=\t\r\n", "long",
       "Alph=1\r\nAlphabet=2\r\nalpha\t=4\r\nb=\t\r\nAlpha=long\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.before)));
    databank::ResetState();
    State().TempDir = sb.tmp();
    Put(c.before);
    // Key and value are padded with spaces to show that this path trims both.
    Set(db, " Alpha ", std::string(" ") + c.value + " ");
    EXPECT_EQ(Bytes(), c.after);
    ExpectNoLeftovers();
  }
}

// Removal matches the key in any case with surrounding blanks trimmed, so "K = 3" goes too. It
// runs through the standard method, which also drops "k=" and "=v".
TEST_F(SetTest, RemovalDropsEveryEntryAndTheBrokenOnes) {
  Put("k=1\r\na=2\r\nK = 3\r\nk=\r\n=v\r\n");
  LogOn();
  RemoveEntry(db, "k");
  EXPECT_EQ(Bytes(), "a=2\r\n");
  Log expected{"Database " + db + " serial 0 RemoveEntry [k]",
               "Database [" + db + "] ==>> allocated swap [" + sb.tmp() + "\\DSP.C.db.TMP]"};
  for (auto& m : SetLog("k", "", "Removing. Doesn't fit in or is empty (using standard method). ", 1, 2))
    expected.push_back(m);
  EXPECT_EQ(sb.LogMessages(), expected);
  ExpectNoLeftovers();
}

// A value of only blanks is treated as a removal of the key.
TEST_F(SetTest, BlankValueIsARemoval) {
  Put("k=1\r\nb=2\r\n");
  Set(db, "k", "   ");
  EXPECT_EQ(Bytes(), "b=2\r\n");
}

// Removing from an empty databank keeps the empty file; it does not delete it.
TEST_F(SetTest, RemovalOnAnEmptyFileKeepsItEmpty) {
  Put("");
  RemoveEntry(db, "k");
  EXPECT_TRUE(std::filesystem::exists(sb.File("db")));
  EXPECT_EQ(Bytes(), "");
  ExpectNoLeftovers();
}

// A swap path is still allocated. Its file-name part is empty because no file exists, and nothing
// is created.
TEST_F(SetTest, RemovalWithoutFileCreatesNothing) {
  LogOn();
  RemoveEntry(db, "k");
  EXPECT_FALSE(std::filesystem::exists(sb.File("db")));
  Log expected{"Database " + db + " serial 0 RemoveEntry [k]",
               "Database [" + db + "] ==>> allocated swap [" + sb.tmp() + "\\DSP.C..TMP]"};
  for (auto& m : SetLog("k", "", "Removing. Doesn't fit in or is empty (using standard method). "))
    expected.push_back(m);
  EXPECT_EQ(sb.LogMessages(), expected);
}

TEST_F(SetTest, RefusesTextsTheLineFormatCannotHold) {
  Put("a=1\r\n");
  struct Case {
    const char* key;
    const char* value;
  };
  // Each case would break the line format. A key with '=' or a line end would change which key is
  // matched, and a value holding CR or LF would add lines such as "Injected=1". Each is refused
  // with InvalidArgument naming the databank, and the file is left as it was.
  const Case cases[] = {
      {"k=x", "v"}, {"k\r", "v"}, {"k\nx", "v"}, {"k", "v\r\nInjected=1"}, {"k", "line\nbreak"}, {"a", "x\ry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.key) + "|" + c.value));
    try {
      Set(db, c.key, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const databank::Error& e) {
      EXPECT_EQ(e.kind(), platform::ErrorKind::InvalidArgument);
      EXPECT_EQ(e.path(), db);
    }
    EXPECT_EQ(Bytes(), "a=1\r\n");
  }
}

TEST_F(SetTest, NoStaleWriteCacheAnswerAfterEqualLengthWrites) {
  // Two inscriptions of equally long values within one second.
  Put("k=aa\r\n");
  // Equal-length inscriptions in the same second can leave the file's stamp unchanged. A cache
  // slot that matches key, value and stamp must therefore still not end the call while the file
  // holds another value.
  Set(db, "k", "bb");
  Set(db, "k", "cc");
  Set(db, "k", "bb");  // the slot of the first "bb" must not end this call
  EXPECT_EQ(Bytes(), "k=bb\r\n");
  // Another writer puts back an equally long value behind our back.
  Put("k=cc\r\n");
  Set(db, "k", "bb");
  EXPECT_EQ(Bytes(), "k=bb\r\n");
}

// The cache is a ring of three slots filled 1, 2, 0, 1, so "d" overwrites "a". Each slot keeps the
// path and the file stamp taken after the write.
TEST_F(SetTest, WriteCacheRing) {
  Set(db, "a", "1");
  Set(db, "b", "2");
  Set(db, "c", "3");
  Set(db, "d", "4");
  EXPECT_EQ(State().WriteCache[1].key, "d");
  EXPECT_EQ(State().WriteCache[2].key, "b");
  EXPECT_EQ(State().WriteCache[0].key, "c");
  EXPECT_EQ(State().WriteCache[1].path, db);
  EXPECT_EQ(State().WriteCache[1].stamp, databank::FileStamp(db));
}

#ifndef _WIN32
// The rewrite must carry the old file's permission bits (owner read and write, group read) over to
// the new file.
TEST_F(SetTest, RewriteKeepsPermissionsOnPosix) {
  Put("k=1\r\n");
  std::filesystem::permissions(sb.File("db"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                  std::filesystem::perms::group_read);
  Set(db, "k", "longer value");
  auto perms = std::filesystem::status(sb.File("db")).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write |
                                                     std::filesystem::perms::group_read);
}
#endif

TEST_F(SetTest, LargeDatabankRewrite) {
  std::string big;
  // Line i has i % 50 + 1 v's, so key10 has 11. Near misses such as key100 must stay untouched
  // while key10 moves to the end.
  for (int i = 0; i < 20000; ++i) big += "key" + std::to_string(i) + "=" + std::string(i % 50 + 1, 'v') + "\r\n";
  Put(big);
  Set(db, "key10", "a value longer than the old one");
  std::string expected = big;
  std::string old_line = "key10=" + std::string(11, 'v') + "\r\n";
  expected.erase(expected.find(old_line), old_line.size());
  expected += "key10=a value longer than the old one\r\n";
  EXPECT_EQ(Bytes(), expected);
}

}  // namespace
