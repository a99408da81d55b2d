// What the run does to make its copies durable before it records them: the
// copies flushed together, then renamed, then each target folder flushed,
// and only then the record written, one batch per component; where the
// system cannot flush a whole file system, each copy is flushed instead.
#include <gtest/gtest.h>

#include <algorithm>

#include "installer/core/record.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

// Records in order, as "syncfs <folder>", "sync", "rename <new name>",
// "syncdir <folder>" and "record", the flushes, the renames of temporary
// copies and every write of the record. Wraps the table.
class DurabilityTrace {
 public:
  explicit DurabilityTrace(oxu_test::TestPlatform& platform) : platform_(platform) {
    current_ = this;
    auto& t = platform.table;
    saved_ = t;
    t.sync_file_system = [](const std::string& folder) {
      current_->Event("syncfs " + Last(folder));
      return current_->saved_.sync_file_system(folder);
    };
    t.sync = [](platform::File* f) {
      current_->Event("sync");
      current_->saved_.sync(f);
    };
    t.sync_folder = [](const std::string& folder) {
      current_->Event("syncdir " + Last(folder));
      current_->saved_.sync_folder(folder);
    };
    t.rename = [](const std::string& from, const std::string& to) {
      if (from.find(".oxu-copy-") != std::string::npos) current_->Event("rename " + Last(to));
      if (to.find("Installed.Components") != std::string::npos) current_->Event("record");
      current_->saved_.rename(from, to);
    };
    t.replace = [](const std::string& from, const std::string& to) {
      if (to.find("Installed.Components") != std::string::npos) current_->Event("record");
      current_->saved_.replace(from, to);
    };
    t.open = [](const std::string& path, platform::OpenMode mode) {
      if (path.find("Installed.Components") != std::string::npos && mode != platform::OpenMode::Read)
        current_->Event("record");
      return current_->saved_.open(path, mode);
    };
  }
  ~DurabilityTrace() {
    platform_.table = saved_;
    current_ = nullptr;
  }
  // Whether the system flushes whole file systems, as the run sees it.
  void FlushesFileSystems(bool on) { platform_.table.flushes_file_systems = on; }

  Lines events;

  // Where `event` first and last happen in the events; npos when never.
  std::size_t First(const std::string& event) const {
    const auto it = std::find(events.begin(), events.end(), event);
    return it == events.end() ? std::string::npos : static_cast<std::size_t>(it - events.begin());
  }
  std::size_t Last(const std::string& prefix, bool) const {
    for (std::size_t i = events.size(); i-- > 0;)
      if (events[i].rfind(prefix, 0) == 0) return i;
    return std::string::npos;
  }
  long Count(const std::string& prefix) const {
    return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }

 private:
  static std::string Last(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
  }
  void Event(std::string e) { events.push_back(std::move(e)); }
  static inline DurabilityTrace* current_ = nullptr;
  oxu_test::TestPlatform& platform_;
  platform::Vfs saved_{};
};

const std::vector<Descriptor> kTwoComponents = {
    {"Core.Component", "Install_path=\\Core", "File1=\\Files\\a.bin", "File2=\\Files\\b.bin", "File3=\\Files\\c.bin"},
    {"Tools.Component", "Install_path=\\Tools", "File1=\\Files\\t.bin"}};

class Durability : public RunTest {
 protected:
  Durability() {
    Add(kTwoComponents);
    MakeFolders({"OXU\\Core", "OXU\\Tools"});
  }
};

TEST_F(Durability, CopiesAreFlushedTogetherThenRenamedThenTheirFoldersFlushedBeforeTheRecord) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows flushes each copy: see EachCopyIsFlushedWhereNoFileSystemFlushIsHad";
#endif
  DurabilityTrace trace(sb.platform());
  const installer::RunResult result = RunAll();
  ASSERT_EQ(Describe(result.problems), Lines{});
  SCOPED_TRACE(::testing::PrintToString(trace.events));

  // One batch per component: its folder's file system flushed once, its
  // copies renamed, its folder flushed once.
  EXPECT_EQ(trace.Count("syncfs"), 2) << "one flush of the file system per component";
  EXPECT_EQ(trace.Count("syncdir"), 2) << "one flush of the folder per component";
  const auto copies_flushed_alone =
      std::count(trace.events.begin(), trace.events.begin() + static_cast<long>(trace.First("record")), "sync");
  EXPECT_EQ(copies_flushed_alone, 0) << "a copy flushed on its own";
  for (const auto& [folder, files] : {std::pair<std::string, Lines>{"Core", {"a.bin", "b.bin", "c.bin"}},
                                      std::pair<std::string, Lines>{"Tools", {"t.bin"}}}) {
    SCOPED_TRACE(folder);
    const std::size_t flushed = trace.First("syncfs " + folder), named = trace.First("syncdir " + folder);
    ASSERT_NE(flushed, std::string::npos);
    ASSERT_NE(named, std::string::npos);
    for (const std::string& file : files) {
      const std::size_t renamed = trace.First("rename " + file);
      ASSERT_NE(renamed, std::string::npos) << file;
      EXPECT_LT(flushed, renamed) << file << " renamed before its data was flushed";
      EXPECT_LT(renamed, named) << file << " renamed after its folder was flushed";
    }
  }
  const std::size_t first_record = trace.First("record");
  ASSERT_NE(first_record, std::string::npos);
  EXPECT_GT(first_record, trace.Last("syncdir", true)) << "recorded before the copies were durable";

  const std::string log = ReadEngineFile(result.log_path);
  EXPECT_NE(log.find("Flushed 3 copies to disk at "), std::string::npos) << log;
  EXPECT_NE(log.find("Flushed 1 copy to disk at "), std::string::npos) << log;
  EXPECT_LT(log.find("Flushed 3 copies"), log.find("Copied C:\\src\\Files\\a.bin")) << log;
}

TEST_F(Durability, EachCopyIsFlushedWhereNoFileSystemFlushIsHad) {
  DurabilityTrace trace(sb.platform());
  trace.FlushesFileSystems(false);
  const installer::RunResult result = RunAll();
  ASSERT_EQ(Describe(result.problems), Lines{});
  SCOPED_TRACE(::testing::PrintToString(trace.events));
  EXPECT_EQ(trace.Count("syncfs"), 0);
  // Each copy flushed before any rename of its batch.
  EXPECT_GE(std::count(trace.events.begin(), trace.events.end(), "sync"), 4);
  EXPECT_LT(trace.First("rename c.bin"), trace.First("rename t.bin"));
  for (const char* file : {"a.bin", "b.bin", "c.bin"}) EXPECT_LT(trace.First("sync"), trace.First(std::string("rename ") + file));
  EXPECT_GT(trace.First("record"), trace.First("rename t.bin"));
}

// A run stopped in the midst of a component puts what it copied in place
// (flushed) before it records it; the file it did not come to stays away.
TEST_F(Durability, StoppedRunPutsItsCopiesInPlaceBeforeItRecordsThem) {
  DurabilityTrace trace(sb.platform());
  ui.on_events = [&](const std::string& caption) {
    // Asked during b.bin's caption: the run ends after copying it.
    if (caption == "Install OXU; Copying file \\Files\\b.bin") ui.stop = true;
  };
  const installer::RunResult result = RunAll();
  EXPECT_TRUE(result.stopped);
  SCOPED_TRACE(::testing::PrintToString(trace.events));
  EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"Core/a.bin=content of \\Files\\a.bin", "Core/b.bin=content of \\Files\\b.bin"}));
  ASSERT_FALSE(result.components.empty());
  EXPECT_EQ(result.components[0].files_copied, 2);
  EXPECT_LT(trace.First("rename b.bin"), trace.First("record"));
  for (const auto& entry : fs::recursive_directory_iterator(sb.C("OXU")))
    EXPECT_EQ(entry.path().filename().string().rfind(".oxu-copy-", 0), std::string::npos) << entry.path();
}

// The log is written in blocks, but what a user is asked about, and every
// problem, is on disk before the question and right after the problem: a
// run killed there leaves them.
TEST_F(Durability, LogIsOnDiskBeforeTheQuestionAndAfterEachProblem) {
  struct AskingFrontEnd : RecordingFrontEnd {
    std::string log_at_question;
    bool InstallDespite(const std::vector<installer::Problem>& problems) override {
      for (const auto& entry : fs::directory_iterator(log_folder))
        if (entry.path().extension() == ".log") log_at_question = oxu_test::Sandbox::Read(entry.path());
      return RecordingFrontEnd::InstallDespite(problems);
    }
    fs::path log_folder;
  } asking;
  // A file that is not in the source: the check finds it, and so does the run.
  Add({{"Gone.Component", "Install_path=\\Core", "File1=\\Files\\missing.bin"}});
  fs::remove(sb.C("src/Files/missing.bin"));
  Start();
  asking.chosen = installer::ListComponents(ui.session.Source());
  asking.log_folder = sb.tmp();
  const installer::RunResult result = installer::RunInstallation(asking);
  ASSERT_EQ(asking.asked.size(), 1u);
  EXPECT_NE(asking.log_at_question.find("Check: "), std::string::npos) << asking.log_at_question;
  EXPECT_NE(asking.log_at_question.find("missing.bin"), std::string::npos) << asking.log_at_question;
  ASSERT_FALSE(result.problems.empty());
  EXPECT_NE(ReadEngineFile(result.log_path).find("Problem: "), std::string::npos);
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

// The record of a component changes in one write: a failure at any step of
// writing it leaves the record as it was or as it is meant to be, never a
// mixture of the two (a count that disagrees with the files, a file of the
// old list beside one of the new).
TEST_F(RunTest, RecordOfAComponentChangesWholeOrNotAtAll) {
  Start();
  const std::string destination = "C:\\OXU";
  fs::create_directories(sb.C("OXU"));
  // Files with the stamps of their sources and copies, as a run records them.
  const auto f = [](const char* target, std::uint64_t bytes, std::uint32_t crc) {
    return installer::RecordedFile{target, bytes, crc, installer::FileStamp{bytes + 1, 1700000000 + crc, crc},
                                   installer::FileStamp{bytes, 1800000000 + crc, 999999999u - crc}};
  };
  const installer::ComponentRecord old_record{
      "A.Component", {f("C:\\OXU\\a1.bin", 10, 1), f("C:\\OXU\\a2.bin", 20, 2), f("C:\\OXU\\a3.bin", 30, 3)}, 0, {}, {}, {}};
  const installer::ComponentRecord new_record{"A.Component",
                                              {f("C:\\OXU\\a1.bin", 11, 4), f("C:\\OXU\\b.bin", 40, 5)},
                                              7, "C:\\Functions.dat", "Alpha", "a.ini"};
  const installer::ComponentRecord other{"B.Component", {f("C:\\OXU\\b1.bin", 1, 9)}, 0, {}, {}, {}};
  const auto same = [](const std::optional<installer::ComponentRecord>& r, const installer::ComponentRecord& want) {
    if (!r || r->files.size() != want.files.size() || r->serial != want.serial || r->title != want.title ||
        r->input != want.input || r->function_server != want.function_server)
      return false;
    for (std::size_t i = 0; i < want.files.size(); ++i)
      if (r->files[i].target != want.files[i].target || r->files[i].bytes != want.files[i].bytes ||
          r->files[i].crc != want.files[i].crc || r->files[i].source != want.files[i].source ||
          r->files[i].copy != want.files[i].copy)
        return false;
    return true;
  };
  int failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    std::error_code ec;
    fs::remove(sb.C("OXU/Installed.Components"), ec);
    installer::WriteRecord(destination, other);
    installer::WriteRecord(destination, old_record);
    sb.platform().FailAt(n);
    bool failed = false;
    try {
      installer::WriteRecord(destination, new_record);
    } catch (const std::exception&) {
      failed = true;
    }
    sb.platform().FailAt(0);
    const std::optional<installer::ComponentRecord> now = installer::ReadRecord(destination, "A.Component");
    if (failed) {
      ++failures;
      EXPECT_TRUE(same(now, old_record) || same(now, new_record)) << "a mixture of old and new";
    } else {
      EXPECT_TRUE(same(now, new_record));
    }
    EXPECT_TRUE(same(installer::ReadRecord(destination, "B.Component"), other));
    if (!failed) break;
  }
  EXPECT_GT(failures, 0);

  // Forgetting it is one write too; the other component stays.
  for (long n = 1;; ++n) {
    SCOPED_TRACE("forget, failing call " + std::to_string(n));
    installer::WriteRecord(destination, new_record);
    sb.platform().FailAt(n);
    bool failed = false;
    try {
      installer::ForgetRecord(destination, "A.Component");
    } catch (const std::exception&) {
      failed = true;
    }
    sb.platform().FailAt(0);
    const std::optional<installer::ComponentRecord> now = installer::ReadRecord(destination, "A.Component");
    EXPECT_TRUE(failed ? same(now, new_record) || !now : !now);
    EXPECT_TRUE(same(installer::ReadRecord(destination, "B.Component"), other));
    if (!failed) break;
  }
}

}  // namespace
}  // namespace core_test
