// A repair (an installation of components that are recorded already) copies
// only what changed since the copy: a file whose target and source still
// have the lengths and times the record gives is left as it is, without
// reading either; with CompareContents the contents decide.
#include <gtest/gtest.h>

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#endif

#include "installer/core/record.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

// Counts the openings of files under the install source's "Files" folder.
class SourceOpenings {
 public:
  explicit SourceOpenings(oxu_test::TestPlatform& platform) : platform_(platform) {
    current_ = this;
    open_ = platform.table.open;
    platform.table.open = [](const std::string& path, platform::OpenMode mode) {
      if (path.find("\\Files\\") != std::string::npos) ++current_->count;
      return current_->open_(path, mode);
    };
  }
  ~SourceOpenings() {
    platform_.table.open = open_;
    current_ = nullptr;
  }
  int count = 0;

 private:
  static inline SourceOpenings* current_ = nullptr;
  oxu_test::TestPlatform& platform_;
  platform::File* (*open_)(const std::string&, platform::OpenMode) = nullptr;
};

// Rewrites a file with other bytes of the same length and puts its
// last-write time back: only its contents tell.
void ChangeKeepingStamp(const fs::path& file) {
  std::string bytes = oxu_test::Sandbox::Read(file);
  bytes[0] = bytes[0] == 'X' ? 'Y' : 'X';
#ifdef _WIN32
  // std::filesystem sets times to the second here: the time goes back whole,
  // through the handle that wrote the bytes.
  const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written{};
  DWORD n = 0;
  EXPECT_TRUE(::GetFileTime(h, nullptr, nullptr, &written));
  EXPECT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &written));
  ::CloseHandle(h);
#else
  const auto time = fs::last_write_time(file);
  oxu_test::Sandbox::Write(file, bytes);
  fs::last_write_time(file, time);
#endif
}

void ChangeLater(const fs::path& file, const std::string& bytes) {
  const auto time = fs::last_write_time(file);
  oxu_test::Sandbox::Write(file, bytes);
  fs::last_write_time(file, time + std::chrono::seconds(5));
}

struct RepairCase {
  const char* name;
  std::function<void(oxu_test::Sandbox&)> change;  // between the installation and the repair
  bool compare_contents;
  int unchanged;       // files the repair leaves
  int source_opened;   // source files it opens
};

class Repair : public RunTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(Repair, CopiesOnlyWhatChanged) {
  const RepairCase& c = GetParam();
  Add({{"A.Component", "Install_path=\\A", "File1=\\Files\\a.bin", "File2=\\Files\\b.bin", "File3=\\Files\\c.bin"}});
  MakeFolders({"OXU\\A"});
  const installer::RunResult first = RunAll();
  ASSERT_EQ(Describe(first.problems), Lines{});
  ASSERT_EQ(first.components.at(0).files_copied, 3);
  c.change(sb);

  ui.compare_contents = c.compare_contents;
  SourceOpenings openings(sb.platform());
  const installer::RunResult repair = RunAll();
  EXPECT_EQ(Describe(repair.problems), Lines{});
  const installer::ComponentOutcome& a = repair.components.at(0);
  EXPECT_EQ(a.files_unchanged, c.unchanged);
  EXPECT_EQ(a.files_copied, 3 - c.unchanged);
#ifndef _WIN32
  // Windows opens sources to tell their identity and whether they can be read.
  EXPECT_EQ(openings.count, c.source_opened);
#endif
  // Whatever was left or copied, the destination holds the source's files.
  EXPECT_EQ(Tree(sb.C("OXU")), Lines({"A/a.bin=" + oxu_test::Sandbox::Read(sb.C("src/Files/a.bin")),
                                      "A/b.bin=" + oxu_test::Sandbox::Read(sb.C("src/Files/b.bin")),
                                      "A/c.bin=" + oxu_test::Sandbox::Read(sb.C("src/Files/c.bin"))}));
  for (const installer::FileOutcome& f : a.file_outcomes) {
    if (f.state == installer::FileOutcome::State::Skipped) {
      EXPECT_EQ(f.cause, "unchanged since it was copied");
    }
  }
  const std::string log = ReadEngineFile(repair.log_path);
  if (c.unchanged > 0) {
    const std::string line = std::to_string(c.unchanged) + (c.unchanged == 1 ? " file was" : " files were") +
                             " unchanged since they were copied, and not copied again";
    EXPECT_NE(log.find("A.Component: " + line), std::string::npos) << log;
    EXPECT_EQ(installer::DescribeUnchanged(repair), line + ".");
  } else {
    EXPECT_EQ(installer::DescribeUnchanged(repair), "");
  }
  // The record still knows every file, so the next repair leaves them all.
  const installer::RunResult again = RunAll();
  EXPECT_EQ(again.components.at(0).files_unchanged, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Repair,
    ::testing::Values(
        RepairCase{"nothing changed: nothing is read", [](oxu_test::Sandbox&) {}, false, 3, 0},
        RepairCase{"a target edited by hand", [](oxu_test::Sandbox& sb) { ChangeLater(sb.C("OXU/A/b.bin"), "edited"); },
                   false, 2, 1},
        RepairCase{"a target removed", [](oxu_test::Sandbox& sb) { fs::remove(sb.C("OXU/A/b.bin")); }, false, 2, 1},
        RepairCase{"a source that changed", [](oxu_test::Sandbox& sb) { ChangeLater(sb.C("src/Files/c.bin"), "new c"); },
                   false, 2, 1},
        RepairCase{"contents compared: nothing changed, every file read", [](oxu_test::Sandbox&) {}, true, 3, 3},
        RepairCase{"contents compared: a change that kept length and time is found",
                   [](oxu_test::Sandbox& sb) { ChangeKeepingStamp(sb.C("OXU/A/a.bin")); }, true, 2, 3}),
    [](const auto& info) { return std::to_string(info.index); });

// What the comparison of lengths and times cannot see: a change that kept
// both is left by a quick repair (CompareContents finds it, above).
TEST_F(RunTest, QuickRepairGoesByLengthAndTime) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\Files\\a.bin"}});
  MakeFolders({"OXU\\A"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  ChangeKeepingStamp(sb.C("OXU/A/a.bin"));
  const std::string changed = oxu_test::Sandbox::Read(sb.C("OXU/A/a.bin"));
  EXPECT_EQ(RunAll().components.at(0).files_unchanged, 1);
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("OXU/A/a.bin")), changed);
}

// A record of an older version holds no stamps: its files are copied once
// more, and stamped.
TEST_F(RunTest, RecordWithoutStampsCopiesOnceMore) {
  Add({{"A.Component", "Install_path=\\A", "File1=\\Files\\a.bin", "File2=\\Files\\b.bin"}});
  MakeFolders({"OXU\\A"});
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  std::optional<installer::ComponentRecord> record = installer::ReadRecord("C:\\OXU", "A.Component");
  ASSERT_TRUE(record);
  fs::remove(sb.C("OXU/Installed.Components"));
  for (installer::RecordedFile& f : record->files) f.source = f.copy = std::nullopt;
  installer::WriteRecord("C:\\OXU", *record);
  EXPECT_EQ(RunAll().components.at(0).files_unchanged, 0);
  EXPECT_EQ(RunAll().components.at(0).files_unchanged, 2);
}

}  // namespace
}  // namespace core_test
