// The write lock between processes that name one databank differently:
// other spellings of its path on one computer, and other computers that
// reach its folder through their own drive letters, each with its own C:
// and its own temporary folder. Real processes of the databank tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using oxu_test::Sandbox;

// OXU_TEST_TOOL runs the tests against another build of the tool.
std::string Tool() {
  const char* tool = std::getenv("OXU_TEST_TOOL");
  return tool && *tool ? tool : OXU_TOOL_PATH;
}

// One process of the tool working through a batch, with its own drive map
// and temporary folder when given (another computer).
struct Writer {
  std::string batch;
  fs::path drives;  // empty: the sandbox's
  fs::path temp;
  int status = -1;
  std::string output;
};

void RunAtOnce(const Sandbox& sb, std::vector<Writer>& writers) {
  std::vector<std::thread> processes;
  for (std::size_t i = 0; i < writers.size(); ++i) {
    const fs::path in = sb.root() / ("writer" + std::to_string(i) + ".in");
    const fs::path out = sb.root() / ("writer" + std::to_string(i) + ".out");
    Sandbox::Write(in, writers[i].batch);
    std::string env;
    if (!writers[i].drives.empty()) env += "OXU_DRIVES='" + writers[i].drives.string() + "' ";
    if (!writers[i].temp.empty()) env += "TEMP='" + writers[i].temp.string() + "' ";
    const std::string command =
        env + "'" + Tool() + "' --batch < '" + in.string() + "' > '" + out.string() + "' 2>&1";
    processes.emplace_back([&writers, i, command] { writers[i].status = std::system(command.c_str()); });
  }
  for (auto& p : processes) p.join();
  for (std::size_t i = 0; i < writers.size(); ++i)
    writers[i].output = Sandbox::Read(sb.root() / ("writer" + std::to_string(i) + ".out"));
}

// The entries of a databank: key to every value it holds, in file order;
// a line without "=" or without its CR LF fails the test.
std::map<std::string, std::vector<std::string>> Entries(const std::string& bytes) {
  std::map<std::string, std::vector<std::string>> entries;
  std::size_t pos = 0;
  for (std::size_t end; pos < bytes.size(); pos = end + 2) {
    end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without line end: " << bytes.substr(pos, 200);
      break;
    }
    const std::string line = bytes.substr(pos, end - pos);
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << "line without \"=\": " << line.substr(0, 200);
      continue;
    }
    std::string value = line.substr(eq + 1);
    value.erase(value.find_last_not_of(' ') + 1);  // an inscription pads with blanks
    entries[line.substr(0, eq)].push_back(value);
  }
  return entries;
}

void ExpectExitedCleanly(const std::vector<Writer>& writers) {
  for (std::size_t i = 0; i < writers.size(); ++i) {
    EXPECT_EQ(writers[i].status, 0) << "writer " << i;
    EXPECT_EQ(writers[i].output.find("error"), std::string::npos) << "writer " << i << ": "
                                                                   << writers[i].output.substr(0, 2000);
  }
}

TEST(SharedLockTest, TwoSpellingsOfOneDatabankLoseNothing) {
  Sandbox sb;
  Sandbox::Write(sb.C("FileLoc"), "Temporary path=" + sb.tmp() + "\r\n");
  fs::create_directories(sb.C("data/sub"));
  fs::create_directory_symlink(sb.C(), sb.root() / "drives" / "d:");  // d: is the folder of c:
  constexpr int kLines = 20000;
  std::string initial;
  for (int i = 0; i < kLines; ++i) initial += "line" + std::to_string(i) + "=untouched value " + std::to_string(i) + "\r\n";

  const char* spellings[] = {"C:\\data\\\\db", "C:\\data\\.\\db", "C:\\data\\sub\\..\\db", "D:\\data\\db",
                             "c:\\DATA\\Db"};
  for (const char* other : spellings) {
    SCOPED_TRACE(other);
    Sandbox::Write(sb.C("data/db"), initial);
    // Each writer rewrites the whole databank at every step (a value longer
    // than the last one) and appends a key of its own now and then.
    std::vector<Writer> writers(2);
    const std::string names[] = {"C:\\data\\db", other};
    std::map<std::string, std::string> expected;
    for (int w = 0; w < 2; ++w) {
      for (int i = 1; i <= 20; ++i) {
        const std::string key = "writer" + std::to_string(w);
        const std::string value = std::string(static_cast<std::size_t>(i), 'x') + std::to_string(i);
        writers[w].batch += "set\t" + names[w] + "\t" + key + "\t" + value + "\n";
        expected[key] = value;
        if (i % 5 == 0) {
          const std::string added = "added" + std::to_string(w) + "_" + std::to_string(i);
          writers[w].batch += "set\t" + names[w] + "\t" + added + "\tnew\n";
          expected[added] = "new";
        }
      }
    }
    RunAtOnce(sb, writers);
    ExpectExitedCleanly(writers);

    const auto entries = Entries(Sandbox::Read(sb.C("data/db")));
    int untouched = 0;
    for (int i = 0; i < kLines; ++i) {
      auto it = entries.find("line" + std::to_string(i));
      if (it != entries.end() && it->second == std::vector<std::string>{"untouched value " + std::to_string(i)})
        ++untouched;
    }
    EXPECT_EQ(untouched, kLines);
    for (const auto& [key, value] : expected) {
      auto it = entries.find(key);
      EXPECT_TRUE(it != entries.end() && it->second == std::vector<std::string>{value}) << key;
    }
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kLines) + expected.size());
    for (const auto& e : fs::directory_iterator(sb.C("data")))
      EXPECT_TRUE(e.path().filename() == "db" || e.path().filename() == "sub" || Sandbox::IsWriteLock(e.path()))
          << "left behind: " << e.path();
  }
}

TEST(SharedLockTest, WritersOnTwoComputersExcludeEachOther) {
  // Each computer: its own drive map with its own c: (its locator names its
  // own temporary folder) and an s: that leads to the one shared folder.
  Sandbox sb;
  const fs::path shared = sb.root() / "server" / "share";
  fs::create_directories(shared);
  constexpr int kComputers = 2, kWritersEach = 2, kOps = 250, kOwnKeys = 12, kInitial = 300;
  std::vector<Writer> writers;
  for (int pc = 0; pc < kComputers; ++pc) {
    const fs::path home = sb.root() / ("pc" + std::to_string(pc));
    fs::create_directories(home / "drives" / "c:");
    fs::create_directories(home / "temp");
    fs::create_directory_symlink(shared, home / "drives" / "s:");
    Sandbox::Write(home / "drives" / "c:" / "FileLoc", "Temporary path=" + (home / "temp").string() + "\r\n");
    for (int w = 0; w < kWritersEach; ++w) {
      Writer writer;
      writer.drives = home / "drives";
      writer.temp = home / "temp";
      writers.push_back(writer);
    }
  }
  std::string initial;
  for (int i = 0; i < kInitial; ++i) initial += "initial" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  Sandbox::Write(shared / "db", initial);

  // Mixed work: own keys set to values of any length (appends, inscriptions,
  // rewrites), keys added once, members appended to one shared family.
  std::map<std::string, std::string> expected;
  std::set<std::string> members;
  for (std::size_t w = 0; w < writers.size(); ++w) {
    std::mt19937 rng(static_cast<unsigned>(77 + w));
    const std::string who = "pc" + std::to_string(w / kWritersEach) + "w" + std::to_string(w % kWritersEach);
    for (int i = 0; i < kOps; ++i) {
      const int pick = static_cast<int>(rng() % 4);
      const std::string tag = who + "n" + std::to_string(i);
      if (pick < 2) {
        const std::string key = who + "_k" + std::to_string(rng() % kOwnKeys);
        const std::string value = std::string(rng() % 30, 'v') + tag;
        writers[w].batch += "set\tS:\\db\t" + key + "\t" + value + "\n";
        expected[key] = value;
      } else if (pick == 2) {
        writers[w].batch += "set\tS:\\db\t" + tag + "\tadded\n";
        expected[tag] = "added";
      } else {
        writers[w].batch += "append-serial\tS:\\db\tMember\t" + tag + "\n";
        members.insert(tag);
      }
    }
  }
  RunAtOnce(sb, writers);
  ExpectExitedCleanly(writers);

  const auto entries = Entries(Sandbox::Read(shared / "db"));
  for (int i = 0; i < kInitial; ++i) {
    auto it = entries.find("initial" + std::to_string(i));
    EXPECT_TRUE(it != entries.end() && it->second == std::vector<std::string>{std::to_string(i)}) << i;
  }
  long lost = 0;
  for (const auto& [key, value] : expected) {
    auto it = entries.find(key);
    if (it == entries.end() || it->second != std::vector<std::string>{value}) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << expected.size() << " entries";
  std::multiset<std::string> found;
  for (std::size_t n = 1; n <= members.size() + 1; ++n) {
    auto it = entries.find("Member" + std::to_string(n));
    if (it == entries.end()) continue;
    EXPECT_EQ(it->second.size(), 1u) << "member number " << n << " handed out twice";
    found.insert(it->second.begin(), it->second.end());
  }
  EXPECT_EQ(found, std::multiset<std::string>(members.begin(), members.end()));
  // The lock lies in the shared folder, hidden, and nowhere else.
  EXPECT_TRUE(fs::exists(shared / ".oxu.lock"));
  for (int pc = 0; pc < kComputers; ++pc)
    for (const auto& e : fs::directory_iterator(sb.root() / ("pc" + std::to_string(pc)) / "temp"))
      ADD_FAILURE() << "left in a temporary folder: " << e.path();
}

}  // namespace
