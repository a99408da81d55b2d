// The five cache tables follow one rule: three slots scanned 0, 1, 2, and a
// store that first advances the ring index and then overwrites that slot, so
// the first store goes to slot 1. One table of the five, driven through the
// operations that fill them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/engine_test.h"

namespace {

using databank::State;
using oxu_test::Log;

struct Cache {
  const char* name;
  // The operation that stores databank i's answer.
  std::function<void(const std::string& db)> fill;
  // The databank (path or name as the cache keeps it) that slot i holds.
  std::function<std::string(int slot)> held;
  std::function<std::uint8_t()> next;
  // Whether the log of one operation says it was answered from the cache.
  std::function<bool(const Log& log)> from_cache;
};

bool Says(const Log& log, const char* text) {
  return log.size() == 1 && log[0].find(text) != std::string::npos;
}

const Cache kCaches[] = {
    {"ReadCache", [](const std::string& db) { databank::Query(db, "Name1"); },
     [](int i) { return State().ReadCache[i].path; }, [] { return State().ReadCacheNext; },
     [](const Log& log) { return Says(log, "DeCached from read cache"); }},
    {"WriteCache", [](const std::string& db) { databank::Set(db, "Name1", "a"); },
     [](int i) { return State().WriteCache[i].path; }, [] { return State().WriteCacheNext; },
     [](const Log& log) { return Says(log, "DeCached from write cache"); }},
    {"SerialCountCache", [](const std::string& db) { databank::NextSerial(db, "Name"); },
     [](int i) { return State().SerialCountCache[i].name; }, [] { return State().SerialCountCacheNext; },
     [](const Log& log) { return log.empty(); }},
    {"LineCountCache", [](const std::string& db) { databank::NumberOfLines(db); },
     [](int i) { return State().LineCountCache[i].name; }, [] { return State().LineCountCacheNext; },
     [](const Log& log) { return log.empty(); }},
    {"LineCache", [](const std::string& db) { databank::QueryByLineNumber(db, 1); },
     [](int i) { return State().LineCache[i].name; }, [] { return State().LineCacheNext; },
     [](const Log& log) { return Says(log, "DeCached"); }},
};

class CacheRingTest : public oxu_test::EngineTest, public ::testing::WithParamInterface<Cache> {
 protected:
  // Four databanks, each holding the same family of one member.
  CacheRingTest() {
    for (int i = 0; i < 4; ++i) {
      Sandbox::Write(sb.File("db" + std::to_string(i)), "Name1=a\r\n");
      dbs[i] = sb.Path("db" + std::to_string(i));
    }
  }
  std::array<std::string, 3> Held() const {
    const Cache& c = GetParam();
    return {c.held(0), c.held(1), c.held(2)};
  }
  // The log of one more `fill` of databank i.
  Log FillLogged(int i) {
    sb.ClearLog();
    GetParam().fill(dbs[i]);
    return sb.LogMessages();
  }
  using Sandbox = oxu_test::Sandbox;
  std::array<std::string, 4> dbs;
};

TEST_P(CacheRingTest, StoresGoToSlotsOneTwoZeroOneAndEvictTheOldest) {
  const Cache& c = GetParam();
  EXPECT_EQ(c.next(), 0);
  EXPECT_EQ(Held(), (std::array<std::string, 3>{"", "", ""}));

  for (int i = 0; i < 4; ++i) c.fill(dbs[i]);
  EXPECT_EQ(Held(), (std::array<std::string, 3>{dbs[2], dbs[3], dbs[1]}));
  EXPECT_EQ(c.next(), 1);

  LogOn();
  EXPECT_TRUE(c.from_cache(FillLogged(1))) << "db1 is still in slot 2";
  EXPECT_EQ(c.next(), 1) << "an answer from the cache stores nothing";
  EXPECT_FALSE(c.from_cache(FillLogged(0))) << "db0 was overwritten by db3";
  EXPECT_EQ(c.next(), 2);
  EXPECT_EQ(Held(), (std::array<std::string, 3>{dbs[2], dbs[3], dbs[0]}));
}

TEST_P(CacheRingTest, ForgetEmptiesOneSlotAndClearRestartsTheRing) {
  const Cache& c = GetParam();
  for (int i = 0; i < 4; ++i) c.fill(dbs[i]);

  databank::ForgetCached(" " + oxu_test::UpperAscii(dbs[3]) + " ");
  EXPECT_EQ(Held(), (std::array<std::string, 3>{dbs[2], "", dbs[1]}));
  EXPECT_EQ(c.next(), 1) << "the ring index stays";

  databank::ClearCaches();
  EXPECT_EQ(Held(), (std::array<std::string, 3>{"", "", ""}));
  EXPECT_EQ(c.next(), 0);
  c.fill(dbs[0]);
  EXPECT_EQ(Held(), (std::array<std::string, 3>{"", dbs[0], ""}));
}

INSTANTIATE_TEST_SUITE_P(FiveCaches, CacheRingTest, ::testing::ValuesIn(kCaches),
                         [](const ::testing::TestParamInfo<Cache>& info) { return std::string(info.param.name); });

}  // namespace
