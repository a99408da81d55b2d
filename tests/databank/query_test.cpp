// Query: reading values, the read and write caches, the line reader.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "databank/line_reader.h"
#include "databank/state.h"
#include "tests/support/engine_test.h"

namespace {

using databank::Query;
using databank::State;
using oxu_test::Sandbox;

// Initialised already: the locator's own Query stays out of the caches.
class QueryTest : public oxu_test::EngineTest {};

// Keys and values are trimmed and keys match without regard to case, so " a " finds "A = red" and
// "B" finds the earlier "b=first"; a line without "=" is no entry.
TEST_F(QueryTest, ValuesFromTheFile) {
  Put("A = red \r\nb=first\r\nB=second\r\nc=x=y\r\nno entry here\r\n  Key With Blanks  =  v  \r\n=empty key\r\n");
  const std::pair<const char*, const char*> cases[] = {
      {"A", "red"},        {"a", "red"},       {" a ", "red"},  {"B", "first"},  // the first entry answers
      {"c", "x=y"},        {"Key With Blanks", "v"},           {"missing", ""},
      {"no entry here", ""},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Query(db, key), value);
  }
}

// ReadEntries hands over every entry as the file holds it, its parts
// untrimmed, lines ended as the reader ends them (CR LF or a lone CR; a lone
// LF is text), and writes nothing: the empty entry that Query would remove
// stays.
TEST_F(QueryTest, ReadEntriesReadsWithoutWriting) {
  // Traced: "A = red " stays untrimmed, "empty=" gives an empty value, "no entry" is skipped, the
  // lone CR ends "c=x=y", the LF stays inside "lone\nlf", and the unterminated "=no key" still
  // counts.
  const std::string bytes = "A = red \r\nempty=\r\nno entry\r\nc=x=y\rlone\nlf=1\r\n=no key";
  Put(bytes);
  std::vector<std::string> seen;
  databank::ReadEntries(db, [&](std::string_view key, std::string_view value) {
    seen.push_back(std::string(key) + "|" + std::string(value));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"A | red ", "empty|", "c|x=y", "lone\nlf|1", "|no key"}));
  // The file is unchanged: unlike Query, reading leaves "empty=" in place.
  EXPECT_EQ(Sandbox::Read(sb.File(rel)), bytes);

  bool called = false;
  // A missing databank never calls the callback and is not created.
  databank::ReadEntries(sb.Path("missing"), [&](std::string_view, std::string_view) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(sb.File("missing")));
}

// A key of blanks trims to empty and matches the first entry whose key trims to empty.
TEST_F(QueryTest, BlankKeyFindsTheFirstEntryWithoutKey) {
  Put("a=1\r\n  =blank key\r\n");
  EXPECT_EQ(Query(db, "   "), "blank key");
}

// An empty name or key returns before the name is resolved: LastResolvedName keeps its value and
// no log file appears.
TEST_F(QueryTest, EmptyNameOrKeyDoesNothing) {
  LogOn();
  sb.ClearLog();
  State().LastResolvedName = "before";
  EXPECT_EQ(Query("", "k"), "");
  EXPECT_EQ(Query(db, ""), "");
  EXPECT_EQ(State().LastResolvedName, "before");
  EXPECT_FALSE(std::filesystem::exists(sb.log_path()));
}

// A missing file, a folder and a hidden file all log NOT FOUND with an empty serial field and the
// key trimmed.
TEST_F(QueryTest, MissingOrHiddenDatabank) {
  LogOn();
  std::filesystem::create_directories(sb.File("folder"));
  Sandbox::Write(sb.File(".hidden"), "k=v\r\n");
  for (const std::string& name : {sb.Path("nothing"), sb.Path("folder"), sb.Path(".hidden")}) {
    SCOPED_TRACE(name);
    sb.ClearLog();
    EXPECT_EQ(Query(name, " k "), "");
    EXPECT_EQ(sb.LogMessages(), std::vector<std::string>{"Database " + name + " serial  Query [k] ==>> DATABANK NOT FOUND!!"});
  }
}

// A zero-length databank answers empty with no message and fills no read-cache slot.
TEST_F(QueryTest, ZeroLengthDatabankAnswersEmptyWithoutTrace) {
  Put("");
  LogOn();
  sb.ClearLog();
  EXPECT_EQ(Query(db, "k"), "");
  EXPECT_FALSE(std::filesystem::exists(sb.log_path()));
  for (const auto& slot : State().ReadCache) EXPECT_TRUE(slot.path.empty());
}

// Querying an entry with an empty value removes its line from the file; the empty answer is cached
// with the stamp taken after that removal.
TEST_F(QueryTest, EmptyValueIsRemovedAndTheEmptyAnswerCached) {
  Put("a=1\r\nk=\r\nb=2\r\n");
  EXPECT_EQ(Query(db, "k"), "");
  EXPECT_EQ(Bytes(), "a=1\r\nb=2\r\n");
  EXPECT_EQ(State().ReadCache[1].value, "");
  EXPECT_EQ(State().ReadCache[1].stamp, databank::FileStamp(db));
  LogOn();
  sb.ClearLog();
  EXPECT_EQ(Query(db, "k"), "");
  // The removal's own write-cache slot answers first.
  EXPECT_EQ(sb.LogMessages(), std::vector<std::string>{"Database " + db + " Query [k] ==>> DeCached from write cache []"});
}

TEST_F(QueryTest, LogMessagesOfFileAndCaches) {
  Put("Alpha=1\r\n");
  LogOn();
  sb.ClearLog();
  // The blanks around the name make it another path, which is not found.
  EXPECT_EQ(Query(" " + db + " ", " Alpha "), "");  // another name: the blanks count in the path
  EXPECT_EQ(Query(db, "Alpha"), "1");
  EXPECT_EQ(Query(db, "Alpha"), "1");
  databank::Set(db, "Alpha", "2");
  EXPECT_EQ(Query(db, "Alpha"), "2");
  auto log = sb.LogMessages();
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[0], "Database " + db + " serial  Query [Alpha] ==>> DATABANK NOT FOUND!!");
  EXPECT_EQ(log[1], "Database " + db + " serial 1 Query [Alpha] ==>> [1]");
  EXPECT_EQ(log[2], "Database " + db + " Query [Alpha] ==>> DeCached from read cache [1]");
  EXPECT_EQ(log[3], "Database " + db + " serial 0 Set [Alpha], [2]");
  EXPECT_EQ(log[7], "Database " + db + " Query [Alpha] ==>> DeCached from write cache [2]");
}

// Read-cache slots fill 1, 2, 0, then 1 again, so "c" overwrites "a"; keys are cached as given, so
// "a" and "A" take separate slots though both match the same entry.
TEST_F(QueryTest, ReadCacheRingAndCaseOfKeys) {
  Put("a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
  EXPECT_EQ(Query(db, "a"), "1");
  EXPECT_EQ(State().ReadCache[1].key, "a");
  EXPECT_EQ(Query(db, "A"), "1");  // another key for the cache
  EXPECT_EQ(State().ReadCache[2].key, "A");
  EXPECT_EQ(Query(db, "b"), "2");
  EXPECT_EQ(State().ReadCache[0].key, "b");
  EXPECT_EQ(Query(db, "c"), "3");
  EXPECT_EQ(State().ReadCache[1].key, "c");  // the slot of "a" is gone
  LogOn();
  sb.ClearLog();
  EXPECT_EQ(Query(db, "A"), "1");
  EXPECT_EQ(Query(db, "a"), "1");
  auto log = sb.LogMessages();
  EXPECT_EQ(log[0], "Database " + db + " Query [A] ==>> DeCached from read cache [1]");
  // The slot of "a" was overwritten, so "a" is read from the file again while "A" is still cached.
  EXPECT_EQ(log[1], "Database " + db + " serial 1 Query [a] ==>> [1]");
}

// Each rewrite changes the file's stamp, so the cached answer is dropped even when the length
// stays the same.
TEST_F(QueryTest, AnotherWritersChangeRetiresCachedAnswers) {
  Put("k=aaaa\r\n");
  EXPECT_EQ(Query(db, "k"), "aaaa");
  // Same length, and most likely the same second: the stamp still tells.
  Put("k=bbbb\r\n");
  EXPECT_EQ(Query(db, "k"), "bbbb");
  Put("k=ccccc\r\n");
  EXPECT_EQ(Query(db, "k"), "ccccc");
}

// The write cache is consulted before the read cache, so the value just set answers instead of the
// older read.
TEST_F(QueryTest, WriteCacheWinsOverAnOlderReadCacheAnswer) {
  Put("k=old\r\n");
  EXPECT_EQ(Query(db, "k"), "old");
  databank::Set(db, "k", "new");
  EXPECT_EQ(Query(db, "k"), "new");
}

// CacheOff leaves the read cache empty; WriteCacheOff leaves the write cache empty while reads are
// cached again, the first in slot 1.
TEST_F(QueryTest, SwitchesTurnTheCachesOff) {
  Put("k=v\r\n");
  State().CacheOff = true;
  EXPECT_EQ(Query(db, "k"), "v");
  for (const auto& slot : State().ReadCache) EXPECT_TRUE(slot.path.empty());
  State().CacheOff = false;
  State().WriteCacheOff = true;
  databank::Set(db, "k", "w");
  for (const auto& slot : State().WriteCache) EXPECT_TRUE(slot.path.empty());
  EXPECT_EQ(Query(db, "k"), "w");
  EXPECT_EQ(State().ReadCache[1].value, "w");
}

TEST_F(QueryTest, LineEnds) {
  struct Case {
    const char* bytes;
    const char* key;
    const char* value;
  };
  // With lone LFs the whole text is one line keyed "a", so "b" is not found; blank lines are
  // skipped.
  const Case cases[] = {
      {"a=1\rb=2\r", "b", "2"},                 // lone CR ends a line
      {"a=1\nb=2\n", "a", "1\nb=2\n"},          // lone LF is text
      {"a=1\nb=2\n", "b", ""},
      {"a=1\r\nb=2", "b", "2"},                 // last line without line end
      {"a=1\r\n\r\n\r\nb=2\r\n", "b", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Every case uses the same name, so state is reset to keep an earlier case's cached answer
    // from replying.
    databank::ResetState();
    Put(c.bytes);
    EXPECT_EQ(Query(db, c.key), c.value);
  }
}

// Fifty thousand entries: the last one is found with its key in another case, and a key past the
// end answers empty.
TEST_F(QueryTest, LastKeyOfALargeFile) {
  std::string big;
  for (int i = 0; i < 50000; ++i) big += "key" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
  Put(big);
  EXPECT_EQ(Query(db, "KEY49999"), "value number 49999");
  EXPECT_EQ(Query(db, "key50000"), "");
}

// The line reader over every block size, so that line ends fall across
// block boundaries in every way.
TEST(LineReaderTest, SplitsLinesAtAnyBlockSize) {
  // Starts are the byte offsets of each line's first byte: in "long line of text\r\r\nz" the CR at
  // 17 ends the first line, the empty line starts at 18 and "z" at 20.
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<std::uint64_t> starts;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {0}},
      {"a\r\n", {"a"}, {0}},
      {"a\r\nb", {"a", "b"}, {0, 3}},
      {"a\rb\r\nc\r", {"a", "b", "c"}, {0, 2, 5}},
      {"\r\n\r\n", {"", ""}, {0, 2}},
      {"x\ny\r\n", {"x\ny"}, {0}},
      {"long line of text\r\r\nz", {"long line of text", "", "z"}, {0, 18, 20}},
  };
  for (const auto& c : cases) {
    // Block sizes 1 to 8 make the CR and LF of a line end fall in separate reads in every way.
    for (std::size_t block = 1; block <= 8; ++block) {
      SCOPED_TRACE(testing::Message() << "block " << block << " bytes " << testing::PrintToString(c.bytes));
      Sandbox sb;
      Sandbox::Write(sb.File("f"), c.bytes);
      platform::FileGuard f(platform::Open(sb.Path("f"), platform::OpenMode::Read));
      databank::detail::LineReader reader(f.get(), block);
      std::vector<std::string> lines;
      std::vector<std::uint64_t> starts;
      std::string_view line;
      while (reader.Next(&line)) {
        lines.emplace_back(line);
        // line_start is read after Next and gives the offset of the line just returned.
        starts.push_back(reader.line_start());
      }
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(starts, c.starts);
    }
  }
}

}  // namespace
