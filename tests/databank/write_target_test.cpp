// What a write may be pointed at: a databank its user may not write, and
// things at a databank's path that are no databank (a folder, a FIFO, a
// hidden file), are refused by every kind of write before anything is
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "databank/databank.h"
#include "tests/support/engine_test.h"

namespace {

using oxu_test::Sandbox;

struct Write {
  const char* what;
  std::function<void(const std::string& db)> run;
};

// One of each way the engine writes a databank.
const Write kWrites[] = {
    {"append", [](const std::string& db) { databank::Set(db, "new", "1"); }},
    {"inscription", [](const std::string& db) { databank::Set(db, "b", "xy"); }},
    {"rewrite", [](const std::string& db) { databank::Set(db, "b", "a value that does not fit"); }},
    {"RemoveEntry", [](const std::string& db) { databank::RemoveEntry(db, "a"); }},
    {"RemoveAllSerials", [](const std::string& db) { databank::RemoveAllSerials(db, "Name"); }},
    {"AppendSerial", [](const std::string& db) { databank::AppendSerial(db, "Name", "c"); }},
    {"SimpleAddSerial", [](const std::string& db) { databank::SimpleAddSerial(db, "Name", "c", 1); }},
    {"RemoveSerial", [](const std::string& db) { databank::RemoveSerial(db, "Name", "a"); }},
    {"EnsureDatabank", [](const std::string& db) { databank::EnsureDatabank(db); }},
    {"DeleteDatabank", [](const std::string& db) { databank::DeleteDatabank(db); }},
};

const std::string kContent = "a=1\r\nb=22\r\nName1=a\r\n";

class WriteTargetTest : public oxu_test::EngineTest {};

#ifndef _WIN32
// Runs `body` as a user without root's right to write any file: in a child
// process that gives up root where the test runs as root. The child's exit
// status is the result: 0 when every expectation of `body` held.
int AsUnprivileged(const std::function<bool()>& body) {
  if (::geteuid() != 0) return body() ? 0 : 1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}
#endif

#ifdef _WIN32
// Wine run by root maps the read-only attribute to file modes, which root
// may pass over: there is no user the test could become instead.
bool SystemRefusesWritingReadOnly(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path probe = dir / "read-only probe";
  Sandbox::Write(probe, "x");
  fs::permissions(probe, fs::perms::owner_read, fs::perm_options::replace);
  const bool refused = !std::ofstream(probe, std::ios::app).is_open();
  fs::permissions(probe, fs::perms::owner_all, fs::perm_options::add);
  fs::remove(probe);
  return refused;
}
#endif

TEST_F(WriteTargetTest, ReadOnlyDatabankIsRefusedByEveryWrite) {
  namespace fs = std::filesystem;
#ifdef _WIN32
  if (!SystemRefusesWritingReadOnly(sb.root())) GTEST_SKIP() << "this system lets the test write read-only files";
#endif
#ifndef _WIN32
  // The user may write the folder (a rewrite could replace the file through
  // it) and the temporary folder, but not the file.
  for (fs::path p = sb.File(rel).parent_path(); p != sb.root().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::all, fs::perm_options::replace);
  fs::permissions(sb.root() / "tmp", fs::perms::all, fs::perm_options::replace);
#endif
  for (const Write& w : kWrites) {
    SCOPED_TRACE(w.what);
    if (fs::exists(sb.File(rel))) fs::permissions(sb.File(rel), fs::perms::owner_all, fs::perm_options::add);
    Put(kContent);
    fs::permissions(sb.File(rel), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    databank::ClearCaches();
    const std::string path = sb.File(rel).string();
    const std::string name = db;
    auto refused = [&] {
      try {
        w.run(name);
      } catch (const databank::Error& e) {
        return e.kind() == platform::ErrorKind::AccessDenied && e.path() == name &&
               Sandbox::Read(path) == kContent;
      }
      // Writes that find nothing to change (EnsureDatabank of a whole
      // databank) may pass, having written nothing.
      return std::string(w.what) == "EnsureDatabank" && Sandbox::Read(path) == kContent;
    };
#ifndef _WIN32
    EXPECT_EQ(AsUnprivileged(refused), 0);
#else
    EXPECT_TRUE(refused());
#endif
    EXPECT_EQ(Bytes(), kContent);
  }
  fs::permissions(sb.File(rel), fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(WriteTargetTest, QueryOfAReadOnlyDatabankStillAnswers) {
  // Removing an empty entry on the way is tidying only: a reader that may
  // not write (a read-only share, an install CD) gets its answers, and the
  // file stays as it is.
  namespace fs = std::filesystem;
#ifdef _WIN32
  if (!SystemRefusesWritingReadOnly(sb.root())) GTEST_SKIP() << "this system lets the test write read-only files";
#endif
  const std::string content = "a=\r\nb=2\r\nc=\r\n";
  Put(content);
  fs::permissions(sb.File(rel), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
#ifndef _WIN32
  for (fs::path p = sb.File(rel).parent_path(); p != sb.root().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
#endif
  const std::string name = db, path = sb.File(rel).string();
  auto answers = [&] {
    databank::StartIoLog(false);
    const bool ok = databank::Query(name, "a").empty() && databank::Query(name, "b") == "2" &&
                    databank::Query(name, "c").empty() && Sandbox::Read(path) == content;
    return ok && Sandbox::Read(sb.log_path()).find("Query [a] ==>> empty entry left") != std::string::npos;
  };
#ifndef _WIN32
  fs::permissions(sb.root() / "prog", fs::perms::all, fs::perm_options::replace);  // the I/O log
  EXPECT_EQ(AsUnprivileged(answers), 0);
#else
  EXPECT_TRUE(answers());
#endif
  fs::permissions(sb.File(rel), fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(WriteTargetTest, WhatIsNoDatabankIsRefusedBeforeAnythingIsWritten) {
  namespace fs = std::filesystem;
  struct Thing {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* reason;
  };
  std::vector<Thing> things = {
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, "not a regular file"},
#ifndef _WIN32
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "not a regular file"},
#endif
  };
  for (const Thing& t : things) {
    for (const Write& w : kWrites) {
      SCOPED_TRACE(std::string(t.what) + ", " + w.what);
      fs::remove_all(sb.File(rel));
      t.make(sb.File(rel));
      databank::ClearCaches();
      try {
        w.run(db);
      } catch (const databank::Error&) {
      }
      // Still the same kind of thing, and nothing beside it.
      EXPECT_FALSE(fs::is_regular_file(sb.File(rel)));
      if (fs::is_directory(sb.File(rel))) {
        EXPECT_TRUE(fs::is_empty(sb.File(rel)));
      }
    }
    // A write that would add an entry says why it cannot.
    fs::remove_all(sb.File(rel));
    t.make(sb.File(rel));
    try {
      databank::Set(db, "k", "v");
      ADD_FAILURE() << t.what << ": Set passed";
    } catch (const databank::Error& e) {
      EXPECT_EQ(e.reason(), t.reason) << e.what();
      EXPECT_EQ(e.path(), db);
    }
  }
}

TEST_F(WriteTargetTest, HiddenDatabankIsNeitherReadNorWritten) {
  // Reads never see a hidden file; a write that added to it would add the
  // same entry again at every Set.
  namespace fs = std::filesystem;
  const std::string hidden_rel = "store\\.db";
  fs::create_directories(sb.File("store"));
  Sandbox::Write(sb.File(hidden_rel), "k=1\r\n");
  Sandbox::Hide(sb.File(hidden_rel));
  const std::string name = sb.Path(hidden_rel);
  EXPECT_EQ(databank::Query(name, "k"), "");
  for (const Write& w : kWrites) {
    SCOPED_TRACE(w.what);
    databank::ClearCaches();
    try {
      w.run(name);
    } catch (const databank::Error&) {
    }
    EXPECT_EQ(Sandbox::Read(sb.File(hidden_rel)), "k=1\r\n");
  }
  try {
    databank::Set(name, "k", "2");
    ADD_FAILURE() << "Set passed";
  } catch (const databank::Error& e) {
    EXPECT_NE(e.reason().find("hidden"), std::string::npos) << e.what();
  }
}

}  // namespace
