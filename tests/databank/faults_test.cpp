// Every write survives a failure at any step: the databank holds its old
// content or its new content, never a part, and the next write works.
// Operations made of several writes (RemoveSerial) may stop between two of
// them; each state they can stop in is listed and is a whole databank.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/sandbox.h"

namespace {

using databank::State;
using oxu_test::Sandbox;

struct WriteCase {
  const char* what;
  const char* before;
  std::function<void(const std::string& db)> write;
  std::vector<const char*> after;  // the last one is the full result; "<none>" for no file
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

const WriteCase kWrites[] = {
    {"append", "a=1\r\nb=2", [](const std::string& db) { databank::Set(db, "c", "3"); },
     {"a=1\r\nb=2\r\nc=3\r\n"}},
    {"inscription", "a=1\r\nkey=abcdef\r\nb=2\r\n", [](const std::string& db) { databank::Set(db, "key", "xbcdey"); },
     {"a=1\r\nkey=xbcdey\r\nb=2\r\n"}},
    {"standard method", "a=1\r\nkey=abc\r\nb=2\r\n",
     [](const std::string& db) { databank::Set(db, "key", "a much longer value"); },
     {"a=1\r\nb=2\r\nkey=a much longer value\r\n"}},
    {"removal", "a=1\r\nkey=abc\r\nb=2\r\nkey=again\r\n", [](const std::string& db) { databank::RemoveEntry(db, "key"); },
     {"a=1\r\nb=2\r\n"}},
    {"RemoveAllSerials", "Name1=a\r\nx=1\r\nName2=b\r\n",
     [](const std::string& db) { databank::RemoveAllSerials(db, "name"); }, {"x=1\r\n"}},
    {"AppendSerial", "Name1=a\r\nName2=b\r\n", [](const std::string& db) { databank::AppendSerial(db, "Name", "c"); },
     {"Name1=a\r\nName2=b\r\nName3=c\r\n"}},
    {"SimpleAddSerial", "Name2=old\r\nx=1\r\n",
     [](const std::string& db) { databank::SimpleAddSerial(db, "Name", "new", 2); },
     {"x=1\r\n", "x=1\r\nName2=new\r\n"}},
    {"RemoveSerial", "Name1=a\r\nName2=b\r\nName3=c\r\n",
     [](const std::string& db) { databank::RemoveSerial(db, "Name", "a"); },
     {"Name1=c\r\nName2=b\r\nName3=c\r\n", "Name1=c\r\nName2=b\r\n"}},
    {"DeleteDatabank", "k=v\r\n", [](const std::string& db) { databank::DeleteDatabank(db); }, {"<none>"}},
    {"SetEntries appending", "Name1=a\r\n",
     [](const std::string& db) {
       databank::SetEntries(db, {{"Name2", "b"}, {"Input2", "b.ini"}, {"Enabled2", "Yes"}});
     },
     {"Name1=a\r\nName2=b\r\nInput2=b.ini\r\nEnabled2=Yes\r\n"}},
    {"SetEntries moving a member", "Name1=a\r\nInput1=a.ini\r\nEnabled1=Yes\r\nName2=b\r\nInput2=b.ini\r\nEnabled2=Yes\r\n",
     [](const std::string& db) {
       databank::SetEntries(db, {{"Name1", "b"}, {"Input1", "b.ini"}, {"Enabled1", "Yes"}, {"Name2", ""},
                                 {"Input2", ""}, {"Enabled2", ""}});
     },
     {"Name1=b\r\nInput1=b.ini\r\nEnabled1=Yes\r\n"}},
};

// A value too long to be written in place: such writes go through a rewrite.
const std::string kLong(100 * 1024, 'v');
const std::string kLongLine = "big=" + kLong + "\r\n";
const std::string kLongAppended = "a=1\r\n" + kLongLine;
const std::string kLongBetween = "a=1\r\n" + kLongLine + "b=2\r\n";
const std::string kLongAppended1 = "a=1\r\nbig1=" + kLong + "\r\n";
const std::string kLongNew = kLongLine;

const WriteCase kLargeWrites[] = {
    {"large append", "a=1\r\n", [](const std::string& db) { databank::Set(db, "big", kLong); },
     {kLongAppended.c_str()}},
    {"large SimpleAddSerial", "a=1\r\n", [](const std::string& db) { databank::SimpleAddSerial(db, "big", kLong, 1); },
     {kLongAppended1.c_str()}},
    {"large new databank", "<none>", [](const std::string& db) { databank::Set(db, "big", kLong); },
     {"", kLongNew.c_str()}},
    {"large inscription", kLongBetween.c_str(),
     [](const std::string& db) { databank::Set(db, "big", "short"); }, {"a=1\r\nb=2\r\nbig=short\r\n"}},
};

class FaultTest : public ::testing::TestWithParam<WriteCase> {
 protected:
  void EveryStepFails(bool half_way);
};

TEST_P(FaultTest, FailureAtEveryStepLeavesAWholeDatabank) { EveryStepFails(false); }

// A write that stops half-way (a full disk) is undone too: part of a line
// would become an entry, or a mixture of two values, once the next write
// ends it.
TEST_P(FaultTest, WriteTornHalfWayAtEveryStepLeavesAWholeDatabank) { EveryStepFails(true); }

void FaultTest::EveryStepFails(bool half_way) {
  const WriteCase& c = GetParam();
  long failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << c.what << ", failing call " << n);
    Sandbox sb;
    State().TempDir = sb.tmp();
    State().RunPath = "C:\\run";
    const std::string db = sb.Path("db");
    if (std::string(c.before) != "<none>") Sandbox::Write(sb.File("db"), c.before);
    sb.platform().SetClock(12, 0, 0, 0.0, 0.5);  // a stale swap file costs no real time
    sb.platform().FailHalfWay(half_way);
    sb.platform().FailAt(n);
    bool failed = false;
    try {
      c.write(db);
    } catch (const databank::Error& e) {
      failed = true;
      EXPECT_FALSE(e.operation().empty()) << e.what();
      EXPECT_FALSE(e.step().empty()) << e.what();
    }
    sb.platform().FailAt(0);
    const std::string now =
        std::filesystem::exists(sb.File("db")) ? Sandbox::Read(sb.File("db")) : std::string("<none>");
    bool allowed = now == c.before;
    for (const char* a : c.after) allowed = allowed || now == a;
    EXPECT_TRUE(allowed) << testing::PrintToString(now);
    // Nothing but the databank beside it (and the folder's write lock).
    for (const auto& e : std::filesystem::directory_iterator(sb.File("db").parent_path()))
      if (!Sandbox::IsWriteLock(e.path())) {
        EXPECT_EQ(e.path().filename(), "db");
      }
    if (!failed) {
      EXPECT_EQ(now, c.after.back());
      break;
    }
    ++failures;
    // The next attempt goes through and ends where the write should have.
    databank::ResetState();
    State().TempDir = sb.tmp();
    State().RunPath = "C:\\run";
    if (now == c.before) {
      c.write(db);
      const std::string then =
          std::filesystem::exists(sb.File("db")) ? Sandbox::Read(sb.File("db")) : std::string("<none>");
      EXPECT_EQ(then, c.after.back());
    }
  }
  EXPECT_GT(failures, 0) << "no call of the write was injected with a fault";
  std::cout << c.what << ": " << failures << " faults injected, each survived\n";
}

std::string CaseName(const ::testing::TestParamInfo<WriteCase>& info) {
  std::string name = info.param.what;
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Writes, FaultTest, ::testing::ValuesIn(kWrites), CaseName);
INSTANTIATE_TEST_SUITE_P(LargeWrites, FaultTest, ::testing::ValuesIn(kLargeWrites), CaseName);

}  // namespace
