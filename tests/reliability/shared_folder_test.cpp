// One folder of databanks shared by several accounts and programs, as an
// office uses it: real processes of the databank tool under real user and
// group ids (the tests run as root and give it up in the child through
// setpriv), a clean-up that deletes the lock file, a writer stopped while it
// holds the lock, processes that create names in other cases.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using oxu_test::Sandbox;

std::string Tool() {
  const char* tool = std::getenv("OXU_TEST_TOOL");
  return tool && *tool ? tool : OXU_TOOL_PATH;
}

// The tool as the sandbox's accounts run it: a copy inside the sandbox when
// the fixture made one, for a build folder that other accounts cannot reach
// (a checkout in a home folder of mode 0700).
fs::path ToolCopy(const Sandbox& sb) { return sb.root() / "databank-tool"; }

constexpr gid_t kShared = 2300;  // the office's group
struct Account {
  const char* name;
  uid_t uid;
  bool member;  // of kShared
};
const Account kOwner{"owner", 2301, true}, kMember{"group member", 2302, true}, kOther{"other", 2303, false},
    kRoot{"root", 0, false};

struct Result {
  int status = -1;
  std::string output;
};

// Runs the tool on a batch as `who`, with the sandbox's drive map.
Result RunAs(const Sandbox& sb, const Account& who, const std::string& batch, const std::string& env = "") {
  // Tests run writers from several threads: each batch has files of its own.
  static std::atomic<int> batches{0};
  const int n = ++batches;
  const fs::path in = sb.root() / ("batch" + std::to_string(n) + ".in");
  const fs::path out = sb.root() / ("batch" + std::to_string(n) + ".out");
  Sandbox::Write(in, batch);
  fs::permissions(in, fs::perms::all);
  std::string prefix;
  if (who.uid != 0)
    prefix = "setpriv --reuid=" + std::to_string(who.uid) + " --regid=" + std::to_string(who.uid) +
             (who.member ? " --groups=" + std::to_string(kShared) : " --clear-groups") + " ";
  const std::string tool = fs::exists(ToolCopy(sb)) ? ToolCopy(sb).string() : Tool();
  const std::string command = prefix + "env TEMP='" + sb.tmp() + "' " + env + " '" + tool + "' --batch < '" +
                              in.string() + "' > '" + out.string() + "' 2>&1";
  Result r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.output = Sandbox::Read(out);
  return r;
}

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}

class SharedFolderAccountsTest : public ::testing::Test {
 protected:
  SharedFolderAccountsTest() {
    if (::geteuid() != 0) return;
    // Every account may reach the sandbox and use its temporary folder.
    for (fs::path p = sb.C(); p != sb.root().parent_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(sb.tmp(), fs::perms::all | fs::perms::sticky_bit);
    fs::copy_file(Tool(), ToolCopy(sb));
    fs::permissions(ToolCopy(sb), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    // The locator names the temporary folder: no account writes it.
    Sandbox::Write(sb.C("FileLoc"), "Temporary path=" + sb.tmp() + "\r\n");
    fs::permissions(sb.C("FileLoc"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
  }
  // A folder C:\<name> of root and the office's group, writable for the
  // group, set-group-ID when asked.
  fs::path Folder(const std::string& name, bool setgid, mode_t mode = 0775) {
    const fs::path dir = sb.C(name);
    fs::create_directories(dir);
    ::chown(dir.c_str(), 0, kShared);
    ::chmod(dir.c_str(), mode | (setgid ? S_ISGID : 0));
    return dir;
  }
  Sandbox sb;
};

// Who may write what after which write: a databank of the owner in the
// office's group, written by each account. Every account keeps the access it
// had (owner, group and mode stay), writes of a member are not reported as
// failed, the lock file made by whoever came first shuts out no one, and a
// rewrite that could not keep the owner is refused before anything changes.
TEST_F(SharedFolderAccountsTest, EveryAccountKeepsItsAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several accounts";
  const mode_t modes[] = {0600, 0640, 0660, 0666};
  const Account* writers[] = {&kOwner, &kMember, &kOther, &kRoot};
  const std::string initial = "k=1\r\nM1=a\r\n";
  const std::string longer = std::string(40, 'v');
  int folder_number = 0;
  for (const bool setgid : {false, true}) {
    for (const mode_t mode : modes) {
      for (const Account* who : writers) {
        const std::string folder = "office" + std::to_string(++folder_number);
        SCOPED_TRACE(std::string(who->name) + ", mode 0" + std::to_string(mode >> 6) + std::to_string((mode >> 3) & 7) +
                     std::to_string(mode & 7) + (setgid ? ", set-group-ID folder" : ""));
        const fs::path dir = Folder(folder, setgid);
        const fs::path file = dir / "db";
        Sandbox::Write(file, initial);
        ::chown(file.c_str(), kOwner.uid, kShared);
        ::chmod(file.c_str(), mode);
        const std::string name = "C:\\" + folder + "\\db";
        // Others may not write the folder, so they cannot make its lock
        // file: they write nothing, whatever the databank allows
        // (WriterWithoutTheFoldersLockWritesNothing).
        const bool takes_lock = who != &kOther;
        const bool may_write = takes_lock && (who->uid == 0 || (who == &kOwner && (mode & 0200)) ||
                                              (who == &kMember && (mode & 0020)));
        const bool may_rewrite = may_write && (who->uid == 0 || who == &kOwner);

        const Result append = RunAs(sb, *who, "set\t" + name + "\tnew\t1\nappend-serial\t" + name + "\tM\tb\n");
        const Result rewrite = RunAs(sb, *who, "set\t" + name + "\tk\t" + longer + "\n");
        std::string expected = initial;
        if (may_write) {
          EXPECT_EQ(append.status, 0) << append.output;
          EXPECT_EQ(append.output, "ok\nok\n");
          expected += "new=1\r\nM2=b\r\n";
        } else {
          EXPECT_EQ(append.status, 1) << append.output;
          EXPECT_NE(append.output.find("Permission denied"), std::string::npos) << append.output;
          EXPECT_EQ(append.output.find(".oxu.lock") != std::string::npos, !takes_lock) << append.output;
        }
        if (may_rewrite) {
          EXPECT_EQ(rewrite.status, 0) << rewrite.output;
          expected = expected.substr(5) + "k=" + longer + "\r\n";
        } else {
          EXPECT_EQ(rewrite.status, 1) << rewrite.output;
          EXPECT_NE(rewrite.output.find(may_write ? "only they or an administrator may rewrite it" : "Permission denied"),
                    std::string::npos)
              << rewrite.output;
        }
        EXPECT_EQ(Sandbox::Read(file), expected);
        const struct stat st = StatOf(file);
        EXPECT_EQ(st.st_uid, kOwner.uid);
        EXPECT_EQ(st.st_gid, kShared);
        EXPECT_EQ(st.st_mode & 07777, mode);
        // The lock file, made by this writer, lets the folder's group in.
        if (takes_lock) {
          const struct stat lock = StatOf(dir / ".oxu.lock");
          EXPECT_EQ(lock.st_mode & 07777, 0664u);
          EXPECT_EQ(lock.st_gid, kShared);
        }
        for (const auto& e : fs::directory_iterator(dir)) {
          const std::string n = e.path().filename().string();
          EXPECT_TRUE(n == "db" || n == ".oxu.lock") << "left: " << n;
        }
        if (mode & 0020) {
          const Result next = RunAs(sb, kMember, "append-serial\t" + name + "\tM\tc\n");
          EXPECT_EQ(next.status, 0) << next.output;
        }
      }
    }
  }
}

// A folder that only its owner may write, holding a databank that everyone
// may write: a writer that cannot take the folder's lock writes nothing and
// says why; once an administrator has shared the folder, it writes.
TEST_F(SharedFolderAccountsTest, WriterWithoutTheFoldersLockWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several accounts";
  const fs::path dir = Folder("readonly", false, 0755);
  ::chown(dir.c_str(), kOwner.uid, kOwner.uid);
  const fs::path file = dir / "db";
  Sandbox::Write(file, "k=1\r\n");
  ::chmod(file.c_str(), 0666);
  const std::string batch = "set\tC:\\readonly\\db\tnew\t1\nappend-serial\tC:\\readonly\\db\tM\ta\n";
  for (const bool lock_exists : {false, true}) {
    SCOPED_TRACE(lock_exists ? "lock file of the owner" : "no lock file");
    if (lock_exists) {
      ASSERT_EQ(RunAs(sb, kOwner, "set\tC:\\readonly\\db\tk\t1\n").status, 0);
    }
    const Result r = RunAs(sb, kOther, batch);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(".oxu.lock"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Permission denied"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("share-folder"), std::string::npos) << r.output;
    EXPECT_EQ(Sandbox::Read(file), "k=1\r\n");
    for (const auto& e : fs::directory_iterator(sb.tmp())) ADD_FAILURE() << "lock in the temporary folder: " << e.path();
  }
  const Result shared = RunAs(sb, kRoot, "share-folder\tC:\\readonly\n");
  EXPECT_EQ(shared.status, 0) << shared.output;
  EXPECT_NE(shared.output.find("rw-rw-rw-"), std::string::npos) << shared.output;
  EXPECT_EQ(StatOf(dir / ".oxu.lock").st_mode & 0777, 0666u);
  const Result r = RunAs(sb, kOther, batch);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Sandbox::Read(file), "k=1\r\nnew=1\r\nM1=a\r\n");
}

// A writer stopped while it holds the lock (SIGSTOP, as a debugger or a
// suspended computer would): the others give up after the wait that
// OXU_LOCK_WAIT sets, with an error that names the databank.
TEST_F(SharedFolderAccountsTest, StoppedLockHolderDoesNotBlockForEver) {
  fs::create_directories(sb.C("d"));
  Sandbox::Write(sb.C("d/db"), "k=1\r\n");
  databank::State().TempDir = sb.tmp();
  const pid_t holder = ::fork();
  if (holder == 0) {
    databank::DatabankLock lock("C:\\d\\db");
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));
  const auto start = std::chrono::steady_clock::now();
  const Result r = RunAs(sb, kRoot, "set\tC:\\d\\db\tk\t2\n", "OXU_LOCK_WAIT=1");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("C:\\d\\db"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("another program holds the lock"), std::string::npos) << r.output;
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(Sandbox::Read(sb.C("d/db")), "k=1\r\n");
  // The holder's death releases the lock.
  EXPECT_EQ(RunAs(sb, kRoot, "set\tC:\\d\\db\tk\t2\n").status, 0);
  EXPECT_EQ(Sandbox::Read(sb.C("d/db")), "k=2\r\n");
}

// A clean-up that deletes the folder's lock file every 2 ms while writers
// append: every acknowledged entry stays.
TEST_F(SharedFolderAccountsTest, LockFileDeletedAgainAndAgainLosesNothing) {
  fs::create_directories(sb.C("d"));
  constexpr int kWriters = 3, kEntries = 300;
  std::atomic<bool> running{true};
  std::thread cleanup([&] {
    std::error_code ec;
    while (running) {
      fs::remove(sb.C("d/.oxu.lock"), ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<Result> results(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    std::string batch;
    for (int i = 0; i < kEntries; ++i) {
      batch += "set\tC:\\d\\db\tw" + std::to_string(w) + "_" + std::to_string(i) + "\tv\n";
      if (i % 10 == 0) batch += "set\tC:\\d\\db\tshared\t" + std::string(static_cast<std::size_t>(i % 37), 'x') + "\n";
    }
    writers.emplace_back([&, w, batch] { results[w] = RunAs(sb, kRoot, batch); });
  }
  for (auto& t : writers) t.join();
  running = false;
  cleanup.join();
  // A write that finds its lock file gone before it writes takes a fresh
  // lock and tries again; one that never gets through reports so and writes
  // nothing. Every write acknowledged with "ok" stays.
  const std::string bytes = "\n" + Sandbox::Read(sb.C("d/db"));
  int lost = 0, refused = 0;
  for (int w = 0; w < kWriters; ++w) {
    std::istringstream answers(results[w].output);
    std::string answer;
    for (int i = 0; i < kEntries; ++i) {
      std::getline(answers, answer);
      const bool written = bytes.find("\nw" + std::to_string(w) + "_" + std::to_string(i) + "=v\r") != std::string::npos;
      if (answer == "ok") {
        lost += !written;
      } else {
        ++refused;
        EXPECT_NE(answer.find("was deleted or replaced while this write held it"), std::string::npos) << answer;
        EXPECT_FALSE(written) << answer;
      }
      if (i % 10 == 0) std::getline(answers, answer);
    }
  }
  EXPECT_EQ(lost, 0) << "of " << kWriters * kEntries << " entries";
  EXPECT_LT(refused, kWriters * kEntries / 100);
}

// Processes that create the same databanks under names in other cases: a
// name that exists in the folder is always found, so no databank is ever
// made twice beside itself.
TEST_F(SharedFolderAccountsTest, NamesThatOtherProcessesCreateAreFound) {
  fs::create_directories(sb.C("d"));
  constexpr int kNames = 250;
  std::string upper, lower;
  for (int i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i);
    // A rewrite (a value longer than the last) between the creates: this
    // process's own changes of the folder.
    upper += "set\tC:\\d\\DB" + n + "\tk\tA\nset\tC:\\d\\DB" + n + "\tk\tAAAAAAAA\nquery\tC:\\d\\db" + n + "\tk\n";
    lower += "set\tC:\\d\\db" + n + "\tj\tb\nset\tC:\\d\\db" + n + "\tj\tBBBBBBBB\nquery\tC:\\d\\DB" + n + "\tj\n";
  }
  Result a, b;
  std::thread ta([&] { a = RunAs(sb, kRoot, upper); });
  std::thread tb([&] { b = RunAs(sb, kRoot, lower); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.status, 0) << a.output.substr(0, 500);
  EXPECT_EQ(b.status, 0) << b.output.substr(0, 500);
  std::map<std::string, std::vector<std::string>> folded;
  for (const auto& e : fs::directory_iterator(sb.C("d"))) {
    std::string n = e.path().filename().string();
    std::string key = n;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    folded[key].push_back(n);
  }
  int twice = 0;
  for (const auto& [key, names] : folded)
    if (names.size() > 1) ++twice;
  EXPECT_EQ(twice, 0) << "databanks made twice, of " << kNames;
}

}  // namespace
