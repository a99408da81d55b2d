// NextSerial counts a family from one read of the file; member by member,
// a Query each, is the reference. On generated and hand-written families
// both must give the same number, leave the same file bytes (a blank member
// is removed) and the same cache tables, whatever the caches held before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "databank/databank.h"
#include "databank/serial_count.h"
#include "databank/state.h"
#include "databank/text.h"
#include "databank/tuning.h"
#include "tests/support/sandbox.h"

namespace {

using databank::State;
using oxu_test::Sandbox;

// What a count leaves behind.
struct Outcome {
  std::int32_t next = 0;
  std::string bytes;   // the file, or "<no file>"
  std::string caches;  // the cache tables, stamps named by what they are
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "next " << o.next << "\nbytes " << testing::PrintToString(o.bytes) << "\n" << o.caches;
}

// Ways to fill the caches before the count.
enum class Before {
  Empty,             // nothing cached
  ReadAnswers,       // members 2 and 3 queried (stored in ReadCache)
  WriteAnswers,      // member 1 set to the value it holds, member 2 to it in capitals (WriteCache)
  CacheOff,          // no cache at all
  WriteCacheOff,     // only ReadCache, with member 1 and a missing member queried
  OtherFamilyFirst,  // another family counted and a member of ours queried under another case
};
constexpr Before kAllBefore[] = {Before::Empty,    Before::ReadAnswers,   Before::WriteAnswers,
                                 Before::CacheOff, Before::WriteCacheOff, Before::OtherFamilyFirst};

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

class SerialFastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Thousands of counts, many of them rewriting the file: durability is
    // not what is tested here, so writes are not flushed to the disk.
    table_ = sb.platform().table;
    table_.sync = [](platform::File*) {};
    table_.replace = table_.rename;
    platform::SetVfs(&table_);
    State().TempDir = sb.tmp();
    State().RunPath = "C:\\run";
    db = sb.Path("db");
  }

  void Prepare(const std::string& bytes, const std::string& key, Before before) {
    databank::ClearCaches();
    State().CacheOff = before == Before::CacheOff;
    State().WriteCacheOff = before == Before::WriteCacheOff;
    std::filesystem::remove(sb.File("db"));
    if (bytes != "<no file>") Sandbox::Write(sb.File("db"), bytes);
    switch (before) {
      case Before::Empty:
      case Before::CacheOff: break;
      case Before::ReadAnswers:
        databank::Query(db, key + "2");
        databank::Query(db, key + "3");
        break;
      case Before::WriteAnswers:
        for (const char* member : {"1", "2"}) {
          const std::string value = databank::Query(db, key + member);
          if (value.find('\n') == std::string::npos)  // a value Set may write
            databank::Set(db, key + member, member[0] == '1' ? value : Upper(value));
        }
        break;
      case Before::WriteCacheOff:
        databank::Query(db, key + "1");
        databank::Query(db, key + "99");
        break;
      case Before::OtherFamilyFirst:
        databank::NextSerial(db, "Other");
        databank::Query(db, Upper(key) + "1");
        break;
    }
  }

  // `parts`: the file is cut into that many parts for the count (the
  // threads of a large file), 0 for none; with `threads_fail` the system
  // refuses the parts' threads.
  Outcome Count(const std::string& bytes, const std::string& key, Before before, bool one_read, unsigned parts = 0,
                bool threads_fail = false) {
    Prepare(bytes, key, before);
    const std::string stamp_before = Exists() ? databank::FileStamp(db) : "";
    Outcome o;
    databank::detail::Tuning tuning = databank::detail::CurrentTuning();
    tuning.split_from = parts ? 0 : UINT64_MAX;
    tuning.split_parts = parts;
    tuning.threads_fail = threads_fail;
    {
      const databank::detail::TuningScope scope(tuning);
      o.next = one_read ? databank::NextSerial(db, key) : databank::detail::NextSerialByQueries(db, key);
    }
    const std::string stamp_after = Exists() ? databank::FileStamp(db) : "";
    o.bytes = Exists() ? Sandbox::Read(sb.File("db")) : "<no file>";
    auto stamp = [&](const std::string& s) -> std::string {
      if (s.empty()) return "";
      if (s == stamp_after) return "<after>";
      if (s == stamp_before) return "<before>";
      return "<earlier>";
    };
    std::ostringstream out;
    const auto& st = State();
    out << "ReadCache next " << int(st.ReadCacheNext) << "\n";
    for (const auto& slot : st.ReadCache)
      out << "  [" << slot.path << "] " << stamp(slot.stamp) << " [" << slot.key << "] [" << slot.value << "]\n";
    out << "WriteCache next " << int(st.WriteCacheNext) << "\n";
    for (const auto& slot : st.WriteCache)
      out << "  [" << slot.path << "] " << stamp(slot.stamp) << " [" << slot.key << "] [" << slot.value << "]\n";
    out << "SerialCountCache next " << int(st.SerialCountCacheNext) << "\n";
    for (const auto& slot : st.SerialCountCache)
      out << "  [" << slot.name << "] " << stamp(slot.stamp) << " [" << slot.key << "] " << slot.next << "\n";
    o.caches = out.str();
    return o;
  }

  void ExpectSameAsMemberByMember(const std::string& bytes, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      for (Before before : kAllBefore) {
        SCOPED_TRACE(testing::Message() << "file " << testing::PrintToString(bytes) << " key ["
                                        << key << "] caches before " << static_cast<int>(before));
        const Outcome reference = Count(bytes, key, before, false);
        EXPECT_EQ(Count(bytes, key, before, true), reference);
        EXPECT_EQ(Count(bytes, key, before, true, 3), reference) << "in 3 parts";
        EXPECT_EQ(Count(bytes, key, before, true, 3, true), reference) << "in 3 parts, no threads";
      }
    }
  }

  void TearDown() override { platform::SetVfs(&sb.platform().table); }

  bool Exists() { return std::filesystem::exists(sb.File("db")); }

  Sandbox sb;
  platform::Vfs table_;
  std::string db;
};

TEST_F(SerialFastTest, HandWrittenFamilies) {
  const char* const files[] = {
      "<no file>",
      "",
      "Other=1\r\n",
      "Name1=a\r\nName2=b\r\nName3=c\r\n",
      "Name1=a\r\nName2=b\r\nName4=d\r\n",                    // a gap
      "Name1=a\r\nName2=  \r\nName3=c\r\n",                   // a blank member ends the count and goes
      "Name1=a\r\nName2=\r\nName2=b\r\nName3=c\r\n",          // a blank first entry, a full second one
      "Name1=a\r\nName2=b\r\nName2=\r\nName3=c\r\n",          // the first entry counts
      " name1 = a \r\nNAME2=b\r\n  nAmE3   =c\r\n",           // blanks and case around the key
      "Name01=a\r\nName1 0=b\r\nOldName1=c\r\nName1x=d\r\n",  // no members
      "Name1\r\nName2=b\r\n=c\r\nName1=a\r\n",                // a line without "=" before member 1
      "Name1=a\rName2=b\rName3=\rName4=d\r",                  // lone CRs, a blank member
      "Name1=a\nName2=b\r\nName2=c\r\n",                      // a lone LF is text: member 1 is "a\nName2=b"
      "Name3=c\r\nName2=b\r\nName1=a\r\n",                    // any order
      "Name1=x=y\r\nName2= = \r\n",                           // "=" in values
      "1=a\r\n2=b\r\n 3 =c\r\n",                              // the family of the blank key
      "Name 1=a\r\nName 2=b\r\nName1=c\r\n",                  // the key "Name " with its blank
      "Name1=a\r\nName2=b\r\nName3=c",                        // no line end at the end
      // Long member numbers, blank so that a misread number would show.
      "Name12345678=   \r\nName123456789=\r\nName1234567890= \r\nName2147483648=\r\nName1=long value\r\n",
      "Name100000001=  \r\nName10000001=\r\nName1=a value long enough\r\nName2=b value long enough\r\n",
      "Name1=value one\r\nName2=value two\r\nName3=   \r\nName4=value four\r\n",  // expected in order
      "Name1=value one\r\nName2=value two\r\nName2=again\r\nName4=value four\r\nName3=value three\r\n",
  };
  for (const char* bytes : files) ExpectSameAsMemberByMember(bytes, {"Name", "name", " Name", "Name ", "", "a=b"});
}

// Families made at random from the pieces above: members in any order, with
// gaps, duplicates, blank values, case and blank variants, other lines.
TEST_F(SerialFastTest, GeneratedFamilies) {
  std::mt19937 rng(6173);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int file = 0; file < 30; ++file) {
    const std::size_t members = pick(2) ? pick(14) : 5 + pick(120);
    std::vector<std::string> lines;
    for (std::size_t n = 1; n <= members; ++n) {
      if (pick(12) == 0) continue;  // a gap
      for (std::size_t copies = pick(6) == 0 ? 2 : 1; copies > 0; --copies) {
        std::string key = std::string(pick(5) == 0 ? "  " : "") + "Name";
        if (pick(4) == 0) key = "name";
        if (pick(6) == 0) key = "NAME";
        key += std::to_string(n);
        if (pick(5) == 0) key += "  ";
        std::string value = pick(8) == 0 ? std::string(pick(3), ' ') : "v" + std::to_string(pick(1000));
        if (pick(2) == 0) value += " and more text";  // long lines: the member read eight bytes at once
        if (pick(10) == 0) value = " " + value + " ";
        lines.push_back(key + "=" + value);
      }
    }
    const char* const others[] = {"Name0=x", "Name 1=y", "OldName2=z", "Name2x=w", "Name3", "=q", "", "Other1=o"};
    for (std::size_t k = pick(5); k > 0; --k) lines.push_back(others[pick(std::size(others))]);
    std::shuffle(lines.begin(), lines.end(), rng);
    const std::string end = pick(5) == 0 ? "\r" : "\r\n";
    std::string bytes;
    for (const std::string& line : lines) bytes += line + end;
    ExpectSameAsMemberByMember(bytes, {"Name", "name", " Name"});
  }
}

// Members in order, read eight bytes at a time; the family ends where the
// next number needs a carry, and lines follow that a carry forgetting to
// turn the 9s into 0s would take for the next member (29 after 19, 119
// after 109, 1199 after 1099), or one that left a 1 behind (91 after 99).
TEST_F(SerialFastTest, MembersInOrderAcrossCarries) {
  for (int last : {9, 19, 99, 109, 999, 1099}) {
    std::string bytes;
    for (int i = 1; i <= last; ++i) bytes += "Name" + std::to_string(i) + "=member value " + std::to_string(i) + "\r\n";
    std::string wrong = std::to_string(last);
    std::size_t digit = wrong.find_last_not_of('9');
    if (digit != std::string::npos) ++wrong[digit];
    if (last > 9) bytes += "Name" + std::to_string(last - 8) + "=not the next member either\r\n";
    bytes += "Name" + wrong + "=not the next member\r\n";
    SCOPED_TRACE(last);
    ExpectSameAsMemberByMember(bytes, {"Name"});
  }

  // And it is one read, not a Query per member: a few file-system calls.
  std::string bytes;
  for (int i = 1; i <= 1200; ++i) bytes += "Name" + std::to_string(i) + "=member value " + std::to_string(i) + "\r\n";
  Prepare(bytes, "Name", Before::Empty);
  sb.platform().FailAt(0);  // counts calls from here
  EXPECT_EQ(databank::NextSerial(db, "Name"), 1201);
  EXPECT_LT(sb.platform().calls(), 20);
}

// A large family: the count from one read gives the number of members, and
// leaves the last three members' answers in ReadCache, as the Queries would.
TEST_F(SerialFastTest, LargeFamilyLeavesTheLastThreeAnswers) {
  std::string bytes;
  for (int i = 1; i <= 1000; ++i) bytes += "Item" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  ExpectSameAsMemberByMember(bytes, {"Item"});
  databank::ClearCaches();
  EXPECT_EQ(databank::NextSerial(db, "item"), 1001);
  // 1001 stores go to slots 1, 2, 0, 1, ...: store i to slot i mod 3.
  EXPECT_EQ(State().ReadCacheNext, 2);
  EXPECT_EQ(State().ReadCache[0].key, "item999");
  EXPECT_EQ(State().ReadCache[0].value, "value 999");
  EXPECT_EQ(State().ReadCache[1].key, "item1000");
  EXPECT_EQ(State().ReadCache[2].key, "item1001");
  EXPECT_EQ(State().ReadCache[2].value, "");
  EXPECT_EQ(State().ReadCache[2].stamp, databank::FileStamp(db));
}

// While the I/O log is on, NextSerial counts member by member: every Query
// writes its line, as the reference does.
TEST_F(SerialFastTest, WithTheLogOnEveryQueryIsLogged) {
  const std::string bytes = "Name1=a\r\nName2=b\r\nName3= \r\n";
  std::vector<std::string> logs[2];
  for (bool one_read : {false, true}) {
    Prepare(bytes, "Name", Before::Empty);
    databank::StartIoLog(false);
    sb.ClearLog();
    one_read ? databank::NextSerial(db, "Name") : databank::detail::NextSerialByQueries(db, "Name");
    logs[one_read] = sb.LogMessages();
  }
  EXPECT_EQ(logs[1], logs[0]);
  ASSERT_GE(logs[1].size(), 3u);
  EXPECT_EQ(logs[1][0], "Database " + db + " serial 1 Query [Name1] ==>> [a]");
  EXPECT_EQ(logs[1][1], "Database " + db + " serial 1 Query [Name2] ==>> [b]");
}

}  // namespace
