// The write lock's place and key, and what a rewrite does with links: one
// beside the databank that it did not make, and a databank that is a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "databank/databank.h"
#include "databank/databank.h"
#include "databank/lock.h"
#include "tests/support/engine_test.h"

namespace {

namespace fs = std::filesystem;
using databank::ResolveDatabankPath;
using databank::detail::AcquireLock;
using databank::detail::ReleaseLock;
using oxu_test::Sandbox;

class WriteLockTest : public oxu_test::EngineTest {
 protected:
  WriteLockTest() : EngineTest("data\\db") {}

  // The lock a write of `name` takes, released again.
  static std::string LockOf(const std::string& name) {
    std::string key = AcquireLock(ResolveDatabankPath(name));
    ReleaseLock(key);
    return key;
  }
};

TEST_F(WriteLockTest, EverySpellingOfOneFileTakesOneLock) {
  Put("k=1\r\n");
  fs::create_directories(sb.C("data/sub"));
  std::vector<std::string> spellings = {"C:\\data\\\\db", "C:\\data\\.\\db", "C:\\data\\sub\\..\\db",
                                        "c:\\DATA\\DB", "C:/data//db"};
#ifndef _WIN32
  fs::create_directory_symlink(sb.C(), sb.root() / "drives" / "d:");  // a drive that leads to c:'s folder
  fs::create_directory_symlink(sb.C("data"), sb.C("linked"));         // a folder link
  fs::create_symlink("db", sb.C("data/alias"));                       // a link to the file
  spellings.insert(spellings.end(), {"D:\\data\\db", "C:\\linked\\db", "C:\\data\\alias", "D:\\linked\\ALIAS"});
#endif
  const std::string key = LockOf("C:\\data\\db");
  for (const std::string& name : spellings) EXPECT_EQ(LockOf(name), key) << name;

  // A databank that does not exist yet: the first write creates it.
  const std::string fresh = LockOf("C:\\data\\new");
  EXPECT_NE(fresh, key);
  EXPECT_EQ(LockOf("c:\\DATA\\.\\New"), fresh);
}

TEST_F(WriteLockTest, LockFileStaysOutOfTheDirectoryLookup) {
  databank::Set(db, "k", "1");
  databank::Set(sb.Path("data\\other"), "k", "1");
  EXPECT_TRUE(fs::exists(sb.C("data/.oxu.lock")));  // one for the folder
  EXPECT_EQ(platform::List(sb.Path("data\\*")).size(), 2u);
  EXPECT_EQ(platform::FindFirst(sb.Path("data\\*lock*")), "");
  ExpectNoSwapFiles();
  for (const auto& e : fs::directory_iterator(sb.tmp())) ADD_FAILURE() << "lock in the temporary folder: " << e.path();
}

TEST_F(WriteLockTest, FolderWithoutLockFileRefusesEveryWrite) {
  // A folder whose lock file this process cannot open for writing (a
  // read-only folder, a lock file of the wrong group): a lock anywhere else
  // would not exclude the folder's other writers, so nothing is written,
  // and the error names the lock file and the cause. Earlier versions took
  // a lock in the temporary folder here.
  Put("k=1\r\n");
  auto& table = sb.platform().table;
  static decltype(table.open_lock) native;
  native = table.open_lock;
  table.open_lock = [](const std::string& path) -> platform::File* {
    if (path.find(".oxu.lock") != std::string::npos)
      throw platform::Error(platform::ErrorKind::AccessDenied, "open the lock file", path, "Permission denied");
    return native(path);
  };
  const std::function<void()> writes[] = {
      [&] { databank::Set(db, "k", "2"); },
      [&] { databank::Set(db, "new", "1"); },
      [&] { databank::AppendSerial(db, "M", "a"); },
      [&] { databank::RemoveEntry(db, "k"); },
      [&] { databank::DatabankLock outer(db); },
  };
  for (const auto& write : writes) {
    try {
      write();
      ADD_FAILURE() << "written without the folder's lock";
    } catch (const databank::Error& e) {
      EXPECT_EQ(e.kind(), platform::ErrorKind::AccessDenied);
      EXPECT_NE(e.path().find(".oxu.lock"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(db), std::string::npos) << e.what();
    }
  }
  table.open_lock = native;
  EXPECT_EQ(Bytes(), "k=1\r\n");
  for (const auto& e : fs::directory_iterator(sb.tmp())) ADD_FAILURE() << "lock in the temporary folder: " << e.path();
}

#ifndef _WIN32
// Symbolic links: POSIX only (on Windows they need a privilege).

class RewriteLinkTest : public oxu_test::EngineTest {
 protected:
  RewriteLinkTest() : EngineTest("data\\s") {
    fs::create_directories(sb.root() / "elsewhere");
    Sandbox::Write(victim, "some file\n");
  }
  // What a rewrite of the databank leaves: its new content in it, nothing
  // beside it but the folder's lock and what the test planted.
  void ExpectRewritten(const std::set<std::string>& planted) {
    EXPECT_EQ(Sandbox::Read(victim), "some file\n");
    EXPECT_FALSE(fs::is_symlink(sb.C("data/s")));
    EXPECT_EQ(Bytes(), "a=1\r\nk=a longer value\r\n");
    for (const auto& e : fs::directory_iterator(sb.C("data"))) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "s" || planted.count(name) || Sandbox::IsWriteLock(e.path())) << "left: " << name;
    }
  }
  const fs::path victim = sb.root() / "elsewhere" / "file";
};

TEST_F(RewriteLinkTest, LinkPlantedBesideTheDatabankIsNeverWrittenThrough) {
  // At the name older versions used for the new content.
  Put("k=1\r\na=1\r\n");
  fs::create_symlink(victim, sb.C("data/.s.oxu-new"));
  databank::Set(db, "k", "a longer value");
  ExpectRewritten({".s.oxu-new"});
  EXPECT_TRUE(fs::is_symlink(sb.C("data/.s.oxu-new")));
}

TEST_F(RewriteLinkTest, LinkPlantedAtTheNewFilesOwnNameIsPassedBy) {
  // Planted at the very name the rewrite is about to create, as a racing
  // program would: the rewrite takes another name.
  Put("k=1\r\na=1\r\n");
  auto& table = sb.platform().table;
  static decltype(table.open) native;
  static fs::path target;
  static std::vector<std::string> planted;
  native = table.open;
  target = victim;
  planted.clear();
  table.open = [](const std::string& path, platform::OpenMode mode) {
    if (path.find("oxu-new") != std::string::npos && planted.size() < 3) {
      const fs::path at = path;  // a real path: native here
      fs::create_symlink(target, at);
      planted.push_back(at.filename().string());
    }
    return native(path, mode);
  };
  databank::Set(db, "k", "a longer value");
  table.open = native;
  ASSERT_EQ(planted.size(), 3u);
  ExpectRewritten({planted.begin(), planted.end()});
}

TEST_F(RewriteLinkTest, DatabankThatIsALinkStaysALink) {
  struct Case {
    const char* name;
    fs::path link_target;  // as the link holds it
  };
  const Case cases[] = {
      {"absolute", sb.root() / "elsewhere" / "target"},
      {"relative", "../../../elsewhere/target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox::Write(sb.root() / "elsewhere" / "target", "k=1\r\na=1\r\n");
    fs::remove(sb.C("data/s"));
    fs::create_symlink(c.link_target, sb.C("data/s"));
    databank::Set(db, "k", "a longer value");  // the standard method
    databank::RemoveEntry(db, "gone");         // a rewrite too
    EXPECT_TRUE(fs::is_symlink(sb.C("data/s")));
    EXPECT_EQ(fs::read_symlink(sb.C("data/s")), c.link_target);
    EXPECT_EQ(Sandbox::Read(sb.root() / "elsewhere" / "target"), "a=1\r\nk=a longer value\r\n");
    EXPECT_EQ(Sandbox::Read(victim), "some file\n");
    for (const auto& e : fs::directory_iterator(sb.root() / "elsewhere")) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "target" || name == "file" || Sandbox::IsWriteLock(e.path())) << "left: " << name;
    }
    // The lock is the target's: taken in its folder, for every spelling.
    EXPECT_TRUE(fs::exists(sb.root() / "elsewhere" / ".oxu.lock"));
  }
}
#endif

}  // namespace
