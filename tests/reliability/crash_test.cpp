// Writers killed at random moments of their rewrites: the databank is whole
// afterwards (old or new content), and the next write goes through, at once
// or after the stale swap file's timeout, which keeps that file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/support/sandbox.h"

extern char** environ;

namespace {

using oxu_test::Sandbox;

constexpr int kLines = 2000;

int Kills() {
  const char* v = std::getenv("OXU_CRASH_KILLS");
  return v ? std::max(1, std::atoi(v)) : 200;
}

pid_t Spawn(const std::string& tool, const std::filesystem::path& in, const std::filesystem::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string batch = "--batch";
  char* argv[] = {const_cast<char*>(tool.c_str()), batch.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Whole: every key once (k5 may be between its removal and its Set),
// every line complete, k5 with its first value or one the writer gave it.
::testing::AssertionResult Whole(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)
    return ::testing::AssertionFailure() << "no line end at the end";
  std::vector<bool> seen(kLines, false);
  std::size_t pos = 0;
  for (std::size_t at; (at = bytes.find("\r\n", pos)) != std::string::npos; pos = at + 2) {
    std::string line = bytes.substr(pos, at - pos);
    std::size_t eq = line.find('=');
    if (line.rfind("k", 0) != 0 || eq == std::string::npos)
      return ::testing::AssertionFailure() << "broken line: " << line;
    int i = std::atoi(line.c_str() + 1);
    std::string value = line.substr(eq + 1);
    bool written = i == 5 && !value.empty() && value.find_first_not_of('x') == std::string::npos;
    bool ok = written || value == "value number " + std::to_string(i);
    if (!ok || i < 0 || i >= kLines || seen[i]) return ::testing::AssertionFailure() << "wrong line: " << line;
    seen[i] = true;
  }
  for (int i = 0; i < kLines; ++i)
    if (!seen[i] && i != 5) return ::testing::AssertionFailure() << "k" << i << " lost";
  return ::testing::AssertionSuccess();
}

TEST(CrashTest, KilledWritersLeaveWholeDatabanks) {
  Sandbox sb;
  const std::string tool = OXU_TOOL_PATH;
  Sandbox::Write(sb.C("FileLoc"), "Temporary path=" + sb.tmp() + "\r\n");
  std::string initial;
  for (int i = 0; i < kLines; ++i) initial += "k" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
  Sandbox::Write(sb.C("db"), initial);
  // Each removal rewrites the whole databank; each Set appends.
  std::string batch;
  for (int n = 1; n <= 400; ++n)
    batch += "remove-entry\tC:\\db\tk5\nset\tC:\\db\tk5\t" + std::string(20 + n % 40, 'x') + "\n";
  const auto in = sb.root() / "batch.in", out = sb.root() / "batch.out";
  Sandbox::Write(in, batch);
  const auto swap = sb.root() / "tmp" / "DSP.C.db.TMP";

  std::mt19937 rng(42);
  const int kills = Kills();
  int interrupted = 0;
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = Spawn(tool, in, out);
    ASSERT_GT(pid, 0);
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(1000, 25000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(Whole(Sandbox::Read(sb.C("db"))));
    if (std::filesystem::exists(swap)) {
      ++interrupted;
      // The stale swap file would hold the next writer for seven seconds:
      // clear it here, as the timeout would.
      std::filesystem::remove(swap);
    }
  }
  std::cout << kills << " writers killed, " << interrupted << " in the middle of a rewrite\n";

  // Once for real: a swap file left by a killed writer is waited for, moved
  // aside, and the write goes through.
  Sandbox::Write(swap, "left by a writer that died");
  auto started = std::chrono::steady_clock::now();
  std::string command = "\"" + tool + "\" remove-entry C:\\\\db k5 > \"" + out.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(7));
  const std::string after = Sandbox::Read(sb.C("db"));
  EXPECT_TRUE(Whole(after));
  EXPECT_EQ(after.find("k5="), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(swap));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(sb.root() / "tmp"))
    if (e.path().extension() == ".kept") {
      ++kept;
      EXPECT_EQ(Sandbox::Read(e.path()), "left by a writer that died");
    }
  EXPECT_EQ(kept, 1);
}

}  // namespace
