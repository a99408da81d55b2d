// Swap files: their paths, the wait for a busy one, and what happens to a
// swap file that stays too long.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "databank/databank.h"
#include "databank/databank.h"
#include "databank/state.h"
#include "databank/swap.h"
#include "tests/support/sandbox.h"

namespace {

using databank::AllocateSwap;
using databank::State;
using oxu_test::Sandbox;
using Log = std::vector<std::string>;

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State().TempDir = sb.tmp();
    State().RunPath = "C:\\run";
    db = sb.Path("db");
    Sandbox::Write(sb.File("db"), "k=1\r\n");
    swap = sb.tmp() + "\\DSP.C.db.TMP";
    swap_file = sb.root() / "tmp" / "DSP.C.db.TMP";
  }
  std::vector<std::filesystem::path> Kept() {
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(sb.root() / "tmp"))
      if (e.path().extension() == ".kept") kept.push_back(e.path());
    return kept;
  }
  static long Count(const Log& log, const std::string& text) {
    return std::count(log.begin(), log.end(), text);
  }

  Sandbox sb;
  std::string db, swap;
  std::filesystem::path swap_file;
};

TEST_F(SwapTest, SwapPaths) {
  State().TempDir = "C:\\Temp";
  std::filesystem::create_directories(sb.C("Store/Lists"));
  Sandbox::Write(sb.C("Store/Lists/Items"), "");
  Sandbox::Write(sb.C("FileLoc"), "");
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Store\\Lists\\Items", "C:\\Temp\\DSP.Lists.Items.TMP"},
      {"C:\\store\\LISTS\\items", "C:\\Temp\\DSP.LISTS.Items.TMP"},  // file name as the file system holds it
      {"C:\\FileLoc", "C:\\Temp\\DSP.Root.FileLoc.TMP"},
      {"C:\\Store\\Lists\\Missing", "C:\\Temp\\DSP.Lists..TMP"},
      {"Items", "C:\\Temp\\DSP.Root..TMP"},
      {"D:\\Items", "C:\\Temp\\DSP.D..TMP"},  // a drive root: the colon is left out
      {"C:\\Store\\Lists", "C:\\Temp\\DSP.Store..TMP"},  // a folder is no file
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AllocateSwap(name), path);
  }
}

TEST_F(SwapTest, FreeSwapPathReturnsAtOnce) {
  databank::StartIoLog(false);
  EXPECT_EQ(AllocateSwap(db), swap);
  EXPECT_EQ(sb.LogMessages(), Log{"Database [" + db + "] ==>> allocated swap [" + swap + "]"});
  EXPECT_FALSE(std::filesystem::exists(swap_file));  // nothing created
}

TEST_F(SwapTest, SwapFileThatStaysIsMovedAsideAfterSevenSeconds) {
  Sandbox::Write(swap_file, "the only full copy\r\n");
  databank::StartIoLog(false);
  sb.platform().SetClock(12, 0, 0, 0.0, 0.25);
  EXPECT_EQ(AllocateSwap(db), swap);
  EXPECT_FALSE(std::filesystem::exists(swap_file));
  auto kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Sandbox::Read(kept[0]), "the only full copy\r\n");

  Log log = sb.LogMessages();
  long waits = Count(log, "!!! Swap conflict [" + swap + "] Waiting...");
  EXPECT_GE(waits, 7);
  EXPECT_LE(waits, 8);
  ASSERT_EQ(log.size(), static_cast<std::size_t>(waits) + 3);
  EXPECT_EQ(log[0], "!!! Swap conflict [" + swap + "] Waiting...");
  EXPECT_EQ(log[waits], "!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
  EXPECT_EQ(log[waits + 1], "!!! Swap conflict [" + swap + "] moved aside to [" + sb.tmp() + "\\" +
                                kept[0].filename().string() + "]");
  EXPECT_EQ(log[waits + 2], "Database [" + db + "] ==>> allocated swap [" + swap + "]");
  EXPECT_EQ(State().LastSwapPath, swap);

  // A second conflict on the same path in this run waits its own seven
  // seconds: the file there now may belong to a live rewrite.
  Sandbox::Write(swap_file, "second\r\n");
  sb.ClearLog();
  const double second_start = sb.platform().clock_seconds();
  EXPECT_EQ(AllocateSwap(db), swap);
  EXPECT_EQ(Kept().size(), 2u);
  EXPECT_GT(sb.platform().clock_seconds() - second_start, 7.0);
  EXPECT_GE(Count(sb.LogMessages(), "!!! Swap conflict [" + swap + "] Waiting..."), 7);
}

TEST_F(SwapTest, ALiveRewriteIsNeverCutShortByAnEarlierWait) {
  // A wait that timed out, then a rewrite that finds the path taken at once
  // and sees it freed after 3 s: nothing is moved aside the second time.
  Sandbox::Write(swap_file, "x");
  sb.platform().SetClock(12, 0, 0, 0.0, 0.5);
  AllocateSwap(db);
  ASSERT_EQ(Kept().size(), 1u);
  Sandbox::Write(swap_file, "a live rewrite");
  const double start = sb.platform().clock_seconds();
  sb.platform().on_clock = [&](double s) {
    if (s >= start + 3.0) std::filesystem::remove(swap_file);
  };
  EXPECT_EQ(databank::detail::WaitForSwap(db, true), swap);
  EXPECT_EQ(Kept().size(), 1u);
}

TEST_F(SwapTest, RewriteWhoseSwapFileWasMovedAsideStillSucceeds) {
  // Another program waited longer than 7 seconds, moved this rewrite's swap
  // file aside and started a rewrite of its own under the same name.
  sb.platform().before_call = [&](const char* what) {
    if (std::string(what) != "replace") return;
    std::filesystem::rename(swap_file, sb.root() / "tmp" / "moved.kept");
    Sandbox::Write(swap_file, "the other program's");
  };
  databank::Set(db, "k", "a value too long to fit");
  sb.platform().before_call = nullptr;
  EXPECT_EQ(Sandbox::Read(sb.File("db")), "k=a value too long to fit\r\n");
  EXPECT_EQ(Sandbox::Read(swap_file), "the other program's");  // not ours to delete
  Log log = sb.LogMessages();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "!!! Swap conflict [" + swap + "] moved aside by another program before it was released");
}

TEST_F(SwapTest, AllocateSwapAsTheFirstCallChoosesTheTemporaryFolder) {
  databank::ResetState();
  sb.platform().SetEnv("OXU", sb.tmp());
  EXPECT_EQ(AllocateSwap(db), swap);
  EXPECT_EQ(State().TempDir, sb.tmp());
}

TEST_F(SwapTest, TimeoutIsLoggedEvenWithTheLogOff) {
  Sandbox::Write(swap_file, "x");
  sb.platform().SetClock(12, 0, 0, 0.0, 0.5);
  EXPECT_EQ(AllocateSwap(db), swap);
  Log log = sb.LogMessages();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
  EXPECT_EQ(log[1].rfind("!!! Swap conflict [" + swap + "] moved aside to [", 0), 0u);
}

TEST_F(SwapTest, OwnerDeletingTheSwapFileEndsTheWait) {
  Sandbox::Write(swap_file, "x");
  databank::StartIoLog(false);
  sb.platform().SetClock(12, 0, 0, 0.0, 0.1);
  sb.platform().on_clock = [&](double s) {
    if (s >= 12 * 3600 + 3.0) std::filesystem::remove(swap_file);
  };
  EXPECT_EQ(AllocateSwap(db), swap);
  EXPECT_TRUE(Kept().empty());
  Log log = sb.LogMessages();
  long waits = Count(log, "!!! Swap conflict [" + swap + "] Waiting...");
  EXPECT_GE(waits, 2);
  EXPECT_LE(waits, 4);
  EXPECT_EQ(log.size(), static_cast<std::size_t>(waits) + 1);
}

TEST_F(SwapTest, RewritesTakeTheSwapPathOneAtATime) {
  // The first rewrite holds the swap path; a second one must wait for it
  // even though both asked while it was free.
  std::string first = databank::detail::WaitForSwap(db, true);
  EXPECT_TRUE(std::filesystem::exists(swap_file));
  sb.platform().SetClock(12, 0, 0, 0.0, 0.5);
  databank::StartIoLog(false);
  std::string second = databank::detail::WaitForSwap(db, true);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Kept().size(), 1u);  // it waited the full time and moved the first one's file aside
  EXPECT_GE(Count(sb.LogMessages(), "!!! Swap conflict [" + swap + "] Waiting..."), 1);
}

TEST_F(SwapTest, SetWaitsForAnotherProcessesRewrite) {
  const char* tool = std::getenv("OXU_TEST_TOOL");
  if (!tool) GTEST_SKIP() << "OXU_TEST_TOOL names no databank tool";
  sb.ShareDrivesWithChildProcesses();  // the tool sees the test's C:
  Sandbox::Write(sb.File("db"), "k=1\r\n");
  Sandbox::Write(sb.C("FileLoc"), "Temporary path=" + sb.tmp() + "\r\n");
  Sandbox::Write(swap_file, "another rewrite is running");
  std::string command = std::string("\"") + tool + "\" set \"" + db + "\" k \"a longer value\"";
  int status = -1;
  std::thread writer([&] { status = Sandbox::RunCommand(command); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Sandbox::Read(sb.File("db")), "k=1\r\n");  // still waiting
  std::filesystem::remove(swap_file);
  writer.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Sandbox::Read(sb.File("db")), "k=a longer value\r\n");
  EXPECT_FALSE(std::filesystem::exists(swap_file));
  EXPECT_TRUE(Kept().empty());
}

}  // namespace
