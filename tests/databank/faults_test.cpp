// Every write survives a failure at any step: the databank holds its old
// content or its new content, never a part, and the next write works.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "tests/support/sandbox.h"

namespace {

using databank::State;
using oxu_test::Sandbox;

struct WriteCase {
  const char* what;
  const char* before;
  const char* key;
  const char* value;  // "" removes
  const char* after;
};

const WriteCase kWrites[] = {
    {"append", "a=1\r\nb=2", "c", "3", "a=1\r\nb=2\r\nc=3\r\n"},
    {"inscription", "a=1\r\nkey=abcdef\r\nb=2\r\n", "key", "xbcdey", "a=1\r\nkey=xbcdey\r\nb=2\r\n"},
    {"standard method", "a=1\r\nkey=abc\r\nb=2\r\n", "key", "a much longer value",
     "a=1\r\nb=2\r\nkey=a much longer value\r\n"},
    {"removal", "a=1\r\nkey=abc\r\nb=2\r\nkey=again\r\n", "key", "", "a=1\r\nb=2\r\n"},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class FaultTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FaultTest, FailureAtEveryStepLeavesOldOrNewContent) {
  const WriteCase& c = GetParam();
  long failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << c.what << ", failing call " << n);
    Sandbox sb;
    State().TempDir = sb.tmp();
    State().RunPath = "C:\\run";
    const std::string db = sb.Path("db");
    Sandbox::Write(sb.File("db"), c.before);
    sb.platform().SetClock(12, 0, 0, 0.0, 0.5);  // a stale swap file costs no real time
    sb.platform().FailAt(n);
    bool failed = false;
    try {
      databank::Set(db, c.key, c.value);
    } catch (const databank::Error& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("Set"), std::string::npos) << e.what();
    }
    sb.platform().FailAt(0);
    const std::string now = Sandbox::Read(sb.File("db"));
    EXPECT_TRUE(now == c.before || now == c.after) << testing::PrintToString(now);
    // Nothing but the databank beside it.
    for (const auto& e : std::filesystem::directory_iterator(sb.File("db").parent_path()))
      EXPECT_EQ(e.path().filename(), "db");
    if (!failed) {
      EXPECT_EQ(now, c.after);
      break;
    }
    ++failures;
    // The next write goes through, and the value is there.
    databank::ResetState();
    State().TempDir = sb.tmp();
    State().RunPath = "C:\\run";
    databank::Set(db, c.key, c.value);
    EXPECT_EQ(Sandbox::Read(sb.File("db")), c.after);
  }
  EXPECT_GT(failures, 0) << "no call of the write was injected with a fault";
}

INSTANTIATE_TEST_SUITE_P(Writes, FaultTest, ::testing::ValuesIn(kWrites),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

}  // namespace
