// Databanks in a folder that many programs share: the folder's lock when
// its file is deleted, replaced or held by a program that does not let go;
// names too long for the engine's own files beside them; what a failed or
// refused write leaves; files that other programs plant or leave behind.
// Several accounts and processes at once: tests/reliability/shared_folder_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "databank/databank.h"
#include "databank/lock.h"
#include "tests/support/engine_test.h"

namespace {

namespace fs = std::filesystem;
using oxu_test::Sandbox;

class SharedFolderTest : public oxu_test::EngineTest {
 protected:
  SharedFolderTest() : EngineTest("d\\db") {}

  fs::path LockFile() const { return sb.File("d\\.oxu.lock"); }
  // The byte of `db` in its folder's lock file.
  std::uint64_t Byte() {
    const std::string key = databank::detail::AcquireLock(platform::RealPath(db));
    databank::detail::ReleaseLock(key);
    return std::stoull(key.substr(key.rfind(':') + 1), nullptr, 16);
  }
  // Whether another program could take the lock of `db` in the folder's
  // lock file as it is now, waiting a moment at most.
  bool OthersCanLock(std::uint64_t byte) {
    sb.platform().SetEnv(platform::kLockWaitVariable, "0.05");
    platform::FileGuard other(platform::OpenLock(sb.Path("d\\.oxu.lock")));
    bool free = true;
    try {
      platform::LockByte(other.get(), byte);
    } catch (const platform::Error&) {
      free = false;
    }
    sb.platform().SetEnv(platform::kLockWaitVariable, std::nullopt);
    return free;
  }
};

// A clean-up that deletes the lock file, or an editor that replaces it,
// between a writer's opening of it and its lock: the writer must not hold
// a lock that no later writer sees.
TEST_F(SharedFolderTest, LockFileDeletedOrReplacedBeforeItIsLockedIsOpenedAgain) {
#ifdef _WIN32
  // Wine, like Windows without POSIX semantics, keeps the name of a deleted
  // file until its last handle closes and refuses to rename over an open
  // file: a held lock file cannot go. Windows 10 on NTFS can; Wine does not
  // show it.
  GTEST_SKIP() << "the lock file cannot be deleted or replaced while it is open here";
#endif
  struct Case {
    const char* what;
    void (*act)(const fs::path& lock);
  };
  const Case cases[] = {
      {"deleted", [](const fs::path& lock) { fs::remove(lock); }},
      {"replaced",
       [](const fs::path& lock) {
         Sandbox::Write(lock.string() + ".edited", "");
         fs::rename(lock.string() + ".edited", lock);
       }},
  };
  Put("k=1\r\n");
  const std::uint64_t byte = Byte();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fs::exists(LockFile()));
    auto& table = sb.platform().table;
    static decltype(table.lock_byte) native;
    static void (*act)(const fs::path&);
    static fs::path lock;
    static int calls;
    native = table.lock_byte;
    act = c.act;
    lock = LockFile();
    calls = 0;
    table.lock_byte = [](platform::File* f, std::uint64_t offset) {
      if (++calls == 1) act(lock);
      native(f, offset);
    };
    {
      databank::DatabankLock held(db);
      table.lock_byte = native;
      EXPECT_EQ(calls, 2) << "the lock was not taken again";
      EXPECT_FALSE(OthersCanLock(byte)) << "held on a file that is no longer the folder's lock file";
      databank::Set(db, "k", "2");  // the holder itself does not wait
    }
    EXPECT_TRUE(OthersCanLock(byte));
  }
  EXPECT_EQ(Bytes(), "k=2\r\n");
}

// The lock file deleted after the writer took its lock and before it
// wrote: a write that holds the only lock takes a fresh one and writes once;
// one inside a caller's lock, whose lock is the lost one, writes nothing and
// says why; so does one whose lock file goes on every try.
TEST_F(SharedFolderTest, LockFileDeletedBeforeTheWriteIsTakenAgainOrRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "the lock file cannot be deleted or replaced while it is open here";
#endif
  struct Case {
    const char* what;
    bool callers_lock;
    int deletions;  // how many of the checks before a write find the lock file gone
    const char* bytes;
    bool refused;
  };
  const Case cases[] = {
      {"once", false, 1, "k=2\r\n", false},
      {"a few times", false, 3, "k=2\r\n", false},
      {"inside the caller's lock", true, 1, "k=1\r\n", true},
      {"on every try", false, 1000, "k=1\r\n", true},
  };
  auto& table = sb.platform().table;
  static decltype(table.identity_at) native;
  static fs::path lock;
  static int deletions;
  static bool armed;
  native = table.identity_at;
  lock = LockFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("k=1\r\n");
    deletions = c.deletions;
    armed = false;
    // Acquire looks at the lock file once after locking; the check before
    // the write is the next look.
    table.identity_at = [](const std::string& path) {
      if (armed && deletions > 0 && path.find(".oxu.lock") != std::string::npos) {
        --deletions;
        fs::remove(lock);
      }
      armed = !armed;
      return native(path);
    };
    try {
      std::optional<databank::DatabankLock> held;
      if (c.callers_lock) {
        held.emplace(db);
        armed = true;
      }
      databank::Set(db, "k", "2");
      EXPECT_FALSE(c.refused) << "written without the folder's lock";
    } catch (const databank::Error& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_EQ(e.path(), db);
      EXPECT_NE(std::string(e.what()).find("was deleted or replaced while this write held it"), std::string::npos)
          << e.what();
    }
    table.identity_at = native;
    EXPECT_EQ(Bytes(), c.bytes);
  }
}

// Another writer at work in the moment the lock file goes: an append that
// made a new databank leaves it to that writer, and an append that went to
// a databank replaced in the meantime is made again on the new one. Either
// way every write that reports success is in the file.
TEST_F(SharedFolderTest, WritersInTheMomentTheLockFileGoesLoseNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the lock file cannot be deleted or replaced while it is open here";
#endif
  struct Case {
    const char* what;
    const char* before;  // "" for no databank
    // At the check right before the write; `db` is the databank's file.
    void (*meanwhile)(const fs::path& lock, const fs::path& db);
    const char* bytes;
  };
  const Case cases[] = {
      {"a new databank, and another writer appends to it after the lock file went", "",
       [](const fs::path& lock, const fs::path& db) {
         fs::remove(lock);
         Sandbox::Write(db, Sandbox::Read(db) + "other=1\r\n");
       },
       "other=1\r\nn=2\r\n"},
      {"the databank replaced by another writer after the check", "k=1\r\n",
       [](const fs::path&, const fs::path& db) {
         Sandbox::Write(db.string() + ".new", "k=1\r\nx=9\r\n");
         fs::rename(db.string() + ".new", db);
       },
       "k=1\r\nx=9\r\nn=2\r\n"},
  };
  auto& table = sb.platform().table;
  static decltype(table.identity_at) native;
  static void (*meanwhile)(const fs::path&, const fs::path&);
  static fs::path lock, file;
  static int looks;
  native = table.identity_at;
  lock = LockFile();
  file = sb.File("d\\db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(file, ec);
    if (*c.before) Put(c.before);
    meanwhile = c.meanwhile;
    looks = 0;
    // Acquire looks at the lock file once after locking; the check before
    // the write is the next look.
    table.identity_at = [](const std::string& path) {
      if (path.find(".oxu.lock") != std::string::npos && ++looks == 2) meanwhile(lock, file);
      return native(path);
    };
    databank::Set(db, "n", "2");
    table.identity_at = native;
    EXPECT_EQ(Bytes(), c.bytes);
  }
}

// A holder that does not let go (stopped in a debugger, a suspended
// computer on the share): every kind of write gives up after the wait that
// OXU_LOCK_WAIT sets, naming the databank and the lock, and writes nothing.
TEST_F(SharedFolderTest, LockThatIsNeverReleasedEndsTheWaitWithAnError) {
  Put("k=1\r\n");
  const std::uint64_t byte = Byte();
  platform::FileGuard holder(platform::OpenLock(sb.Path("d\\.oxu.lock")));
  platform::LockByte(holder.get(), byte);
  sb.platform().SetEnv(platform::kLockWaitVariable, "0.2");
  const std::function<void()> writes[] = {
      [&] { databank::Set(db, "k", "2"); },
      [&] { databank::Set(db, "k", "a value that needs a rewrite"); },
      [&] { databank::AppendSerial(db, "M", "a"); },
      [&] { databank::RemoveEntry(db, "k"); },
  };
  for (const auto& write : writes) {
    try {
      write();
      ADD_FAILURE() << "written while another program holds the lock";
    } catch (const databank::Error& e) {
      const std::string text = e.what();
      EXPECT_EQ(e.path(), db) << text;
      EXPECT_NE(text.find("another program holds the lock"), std::string::npos) << text;
      EXPECT_NE(text.find(".oxu.lock"), std::string::npos) << text;
      EXPECT_NE(text.find("0.2 s"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(Bytes(), "k=1\r\n");
  holder.reset();
  databank::Set(db, "k", "2");
  EXPECT_EQ(Bytes(), "k=2\r\n");
}

TEST_F(SharedFolderTest, LockWaitIsSixtySecondsUnlessSetOtherwise) {
  struct Case {
    std::optional<std::string> text;
    int ms;
  };
  const Case cases[] = {{std::nullopt, 60000}, {"", 60000}, {"5", 5000},  {"0.25", 250},
                        {"0", 0},              {"x", 60000}, {"-1", 60000}, {"1e9", 60000}};
  for (const Case& c : cases) {
    sb.platform().SetEnv(platform::kLockWaitVariable, c.text);
    EXPECT_EQ(platform::LockWaitMs(), c.ms) << c.text.value_or("(unset)");
  }
}

// File names end at 255 bytes: a databank whose name leaves no room for the
// new content's usual name, or whose swap file's name would pass the limit,
// is rewritten all the same under shorter names of the same kind. Names
// that fit keep their form, which other programs look for.
TEST_F(SharedFolderTest, LongNamesAreRewrittenUnderShorterTemporaryNames) {
  struct Case {
    std::string folder, name;
    bool short_forms;
  };
  const Case cases[] = {
      {"d", "db", false},
      {"d", std::string(200, 'n'), false},
      {"d", std::string(230, 'n'), true},
      {"d", std::string(255, 'n'), true},
      {std::string(150, 'f'), std::string(100, 'n'), true},
  };
  auto& table = sb.platform().table;
  static decltype(table.open) native;
  static std::vector<std::string> opened;
  native = table.open;
  table.open = [](const std::string& path, platform::OpenMode mode) {
    if (mode == platform::OpenMode::CreateNew) opened.push_back(path.substr(path.find_last_of("\\/") + 1));
    return native(path, mode);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder.size()) + "-byte folder, " + std::to_string(c.name.size()) + "-byte name");
    fs::create_directories(sb.File(c.folder));
    const std::string name = sb.Path(c.folder + "\\" + c.name);
    opened.clear();
    databank::Set(name, "a", "1");                               // created by an append
    databank::Set(name, "b", "2");                               // appended
    databank::Set(name, "a", "a value longer than the first");  // rewritten
    databank::RemoveEntry(name, "b");                            // rewritten
    EXPECT_EQ(Sandbox::Read(sb.File(c.folder + "\\" + c.name)), "a=a value longer than the first\r\n");
    ASSERT_EQ(opened.size(), 4u);  // a swap file and a new content's file per rewrite
    for (const std::string& file : opened) EXPECT_LE(file.size(), 255u) << file;
    const std::string swap = "DSP." + c.folder + "." + c.name + ".TMP";
    const std::string temp = "." + c.name + ".";
    const bool swap_fits = swap.size() <= 255;
    EXPECT_EQ(opened[0] == swap, swap_fits) << opened[0];
    EXPECT_EQ(opened[1].rfind(temp, 0) == 0, !c.short_forms || c.name.size() < 200) << opened[1];
    for (const auto& e : fs::directory_iterator(sb.File(c.folder)))
      EXPECT_EQ(e.path().filename().string().find("oxu-new"), std::string::npos) << "left: " << e.path();
  }
  table.open = native;
  ExpectNoSwapFiles();
}

TEST_F(SharedFolderTest, HiddenNamesAreNeverWrittenAsDatabanks) {
  databank::Set(db, "k", "1");  // makes the folder's lock file
  const std::string names[] = {"d\\.settings", "d\\.oxu.lock", "d\\.db"};
  const std::function<void(const std::string&)> writes[] = {
      [](const std::string& n) { databank::Set(n, "k", "v"); },
      [](const std::string& n) { databank::Set(n, "k", std::string(70000, 'v')); },
      [](const std::string& n) { databank::AppendSerial(n, "M", "v"); },
      [](const std::string& n) { databank::SimpleAddSerial(n, "M", "v", 3); },
      [](const std::string& n) { databank::EnsureDatabank(n); },
  };
  for (const std::string& rel : names) {
    for (const auto& write : writes) {
      SCOPED_TRACE(rel);
      const bool existed = fs::exists(sb.File(rel));
      try {
        write(sb.Path(rel));
        ADD_FAILURE() << "a hidden file written as a databank";
      } catch (const databank::Error& e) {
        EXPECT_EQ(e.kind(), platform::ErrorKind::AccessDenied) << e.what();
        EXPECT_NE(std::string(e.what()).find("hidden"), std::string::npos) << e.what();
      }
      EXPECT_EQ(fs::exists(sb.File(rel)), existed);
    }
  }
  EXPECT_EQ(fs::file_size(LockFile()), 0u);
  EXPECT_EQ(Bytes(), "k=1\r\n");
}

// A write that fails (a full disk) while it creates a databank leaves no
// empty file, which every later read would take for the databank.
TEST_F(SharedFolderTest, FailedCreationLeavesNoFile) {
  const std::string values[] = {"v", std::string(70000, 'v')};  // an append, a rewrite
  for (const std::string& value : values) {
    for (bool half : {false, true}) {
      SCOPED_TRACE(std::to_string(value.size()) + (half ? " bytes, half written" : " bytes"));
      sb.platform().FailHalfWay(half);
      sb.platform().before_call = [](const char* what) {
        if (std::string(what) == "write")
          throw platform::Error(platform::ErrorKind::Other, "write", "", "No space left on device");
      };
      EXPECT_THROW(databank::Set(sb.Path("d\\new"), "k", value), databank::Error);
      sb.platform().before_call = nullptr;
      EXPECT_FALSE(fs::exists(sb.File("d\\new")));
      for (const auto& e : fs::directory_iterator(sb.File("d")))
        EXPECT_TRUE(Sandbox::IsWriteLock(e.path())) << "left: " << e.path();
    }
  }
  sb.platform().FailHalfWay(false);
  databank::Set(sb.Path("d\\new"), "k", "v");
  EXPECT_EQ(Sandbox::Read(sb.File("d\\new")), "k=v\r\n");
}

// A write whose time stamp cannot be set is reported as failed: it must not
// stay, or a retried AppendSerial registers the value twice.
TEST_F(SharedFolderTest, WriteThatCannotBeStampedIsUndone) {
  Put("k=1\r\nM1=a\r\n");
  auto& table = sb.platform().table;
  static decltype(table.touch) native;
  native = table.touch;
  table.touch = [](platform::File*) {
    throw platform::Error(platform::ErrorKind::AccessDenied, "set the write time of", "", "Operation not permitted");
  };
  const std::function<void()> writes[] = {
      [&] { databank::Set(db, "new", "1"); },          // append
      [&] { databank::Set(db, "k", "2"); },            // inscription
      [&] { databank::AppendSerial(db, "M", "b"); },   // append of a member
  };
  for (const auto& write : writes) {
    EXPECT_THROW(write(), databank::Error);
    EXPECT_EQ(Bytes(), "k=1\r\nM1=a\r\n");
  }
  table.touch = native;
  databank::AppendSerial(db, "M", "b");  // the retry
  EXPECT_EQ(Bytes(), "k=1\r\nM1=a\r\nM2=b\r\n");
}

// New content's files of rewrites whose writer was killed: the next writer
// that holds the databank's lock removes them, and nothing else.
TEST_F(SharedFolderTest, NewContentLeftByAKilledRewriteIsRemoved) {
  Put("k=1\r\n");
  const std::string leftovers[] = {".db.1a2b-0123456789ab.oxu-new", ".DB.99-aaaaaaaaaaaa.oxu-new"};
  const std::string others[] = {".db.x.1a2b-0123456789ab.oxu-new",  // of the databank "db.x"
                                ".db.notours.oxu-new", ".db.oxu-new", "db.1a2b-0123456789ab.oxu-new"};
  for (const auto& n : leftovers) Sandbox::Write(sb.File("d\\" + n), "k=old\r\n");
  for (const auto& n : others) Sandbox::Write(sb.File("d\\" + n), "k=someone else's\r\n");
#ifndef _WIN32
  fs::create_symlink(sb.root() / "elsewhere", sb.File("d\\.db.7-bbbbbbbbbbbb.oxu-new"));
#endif
  databank::Set(db, "k", "a value that needs a rewrite");
  for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(sb.File("d\\" + n))) << n;
  for (const auto& n : others) EXPECT_TRUE(fs::exists(sb.File("d\\" + n))) << n;
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(sb.File("d\\.db.7-bbbbbbbbbbbb.oxu-new")));
#endif
  EXPECT_EQ(Bytes(), "k=a value that needs a rewrite\r\n");
}

TEST_F(SharedFolderTest, IoLogShowsEveryControlCharacter) {
  LogOn();
  databank::WriteIoLog(std::string("a\x1b[2Jb\tc\x7f") + '\0' + "\x01\r\nz");
  EXPECT_EQ(sb.LogMessages().back(), "a<1B>[2Jb<09>c<7F><00><01><CR><LF>z");
}

#ifndef _WIN32
// A link put at the log's name while a run goes on would make the engine
// write its lines into another file.
TEST_F(SharedFolderTest, IoLogIsNeverWrittenThroughALink) {
  const fs::path victim = sb.root() / "victim";
  struct Case {
    const char* what;
    void (*plant)(const fs::path& victim, const fs::path& log);
  };
  const Case cases[] = {
      {"symbolic link", [](const fs::path& v, const fs::path& log) { fs::create_symlink(v, log); }},
      {"hard link", [](const fs::path& v, const fs::path& log) { fs::create_hard_link(v, log); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogOn();
    Sandbox::Write(victim, "precious\n");
    fs::remove(sb.log_path());
    c.plant(victim, sb.log_path());
    try {
      databank::WriteIoLog("message");
      ADD_FAILURE() << "written";
    } catch (const databank::Error& e) {
      EXPECT_NE(std::string(e.what()).find("a link"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Sandbox::Read(victim), "precious\n");
    fs::remove(sb.log_path());
  }
}
#endif

}  // namespace
