// Several processes writing and reading one databank at once: every entry
// that was written and not removed is there with its last value, no member
// number is handed out twice, no line is partial, and no reader sees a key
// vanish that nobody removed.
//
// Sizes: OXU_STRESS_OPS operations per writer (default 600). The soak run is
// the same test with a larger number, see docs/reliability.md.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/sandbox.h"

namespace {

using oxu_test::Sandbox;

// Writers set, remove and append; readers query only the stable keys, which every writer
// overwrites but none ever removes, while each writer's own keys are touched by that writer alone,
// so their final values can be predicted.
constexpr int kWriters = 4;
constexpr int kReaders = 2;
constexpr int kStableKeys = 20;
constexpr int kOwnKeys = 30;

// Unset gives 600, and a set value is raised to at least 10: "3" gives 10, as does a value that
// atoi reads as 0.
int OpsPerWriter() {
  const char* v = std::getenv("OXU_STRESS_OPS");
  return v ? std::max(10, std::atoi(v)) : 600;
}

// The tag ends every value, so even a zero-length random part yields something like "-w0n5", which
// the line pattern below still accepts and which names the writer and operation.
std::string RandomText(std::mt19937& rng, int min_len, int max_len, const std::string& tag) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  int len = std::uniform_int_distribution<int>(min_len, max_len)(rng);
  std::string s;
  for (int i = 0; i < len; ++i) s += kChars[rng() % 36];
  return s + "-" + tag;
}

// A separator at the very end adds no empty last piece: "a\nb\n" gives {"a","b"}. Empty pieces in
// between are kept, which the reader check counts as vanished keys.
std::vector<std::string> Lines(const std::string& text, const char* end) {
  std::vector<std::string> lines;
  std::size_t pos = 0, n = std::strlen(end);
  for (std::size_t at; (at = text.find(end, pos)) != std::string::npos; pos = at + n) lines.push_back(text.substr(pos, at - pos));
  if (pos < text.size()) lines.push_back(text.substr(pos));
  return lines;
}

TEST(StressTest, WritersAndReadersInSeveralProcesses) {
  Sandbox sb;
  const std::string tool = OXU_TOOL_PATH;
  Sandbox::Write(sb.C("FileLoc"), "Temporary path=" + sb.tmp() + "\r\n");
  const std::string db = "C:\\stress";
  std::string initial;
  for (int i = 0; i < kStableKeys; ++i) initial += "stable" + std::to_string(i) + "=initial\r\n";
  Sandbox::Write(sb.C("stress"), initial);

  const int ops = OpsPerWriter();
  std::vector<std::map<std::string, std::string>> expected(kWriters);
  std::set<std::string> members_written;
  std::vector<std::string> commands;
  // Each writer's seed is fixed (1000 + w), so its batch is the same on every run. Picks split
  // about 40% own-key sets, 10% removals (recorded as "", meaning absent), 4% appends and 46%
  // stable-key sets. The last operation becomes an append if none came before, so every writer
  // appends at least once.
  for (int w = 0; w < kWriters; ++w) {
    std::mt19937 rng(1000 + w);
    std::string batch;
    int appends = 0;
    for (int i = 0; i < ops; ++i) {
      int pick = static_cast<int>(rng() % 100);
      std::string tag = "w" + std::to_string(w) + "n" + std::to_string(i);
      if (pick < 40) {
        std::string key = "w" + std::to_string(w) + "_k" + std::to_string(rng() % kOwnKeys);
        std::string value = RandomText(rng, 0, 40, tag);  // shorter, equal and longer: every method
        batch += "set\t" + db + "\t" + key + "\t" + value + "\n";
        expected[w][key] = value;
      } else if (pick < 50) {
        std::string key = "w" + std::to_string(w) + "_k" + std::to_string(rng() % kOwnKeys);
        batch += "remove-entry\t" + db + "\t" + key + "\n";
        expected[w][key] = "";
      } else if (pick < 54 || (i == ops - 1 && appends == 0)) {
        batch += "append-serial\t" + db + "\tMember\t" + tag + "\n";
        members_written.insert(tag);
        ++appends;
      } else {
        std::string key = "stable" + std::to_string(rng() % kStableKeys);
        batch += "set\t" + db + "\t" + key + "\t" + RandomText(rng, 0, 30, tag) + "\n";
      }
    }
    Sandbox::Write(sb.root() / ("writer" + std::to_string(w) + ".in"), batch);
    commands.push_back("\"" + tool + "\" --batch < \"" + (sb.root() / ("writer" + std::to_string(w) + ".in")).string() +
                       "\" > \"" + (sb.root() / ("writer" + std::to_string(w) + ".out")).string() + "\" 2>&1");
  }
  // Since 7 and 20 share no factor, (i * 7 + r) % kStableKeys cycles through all stable keys.
  for (int r = 0; r < kReaders; ++r) {
    std::string batch;
    for (int i = 0; i < ops * 2; ++i)
      batch += "query\t" + db + "\tstable" + std::to_string((i * 7 + r) % kStableKeys) + "\n";
    Sandbox::Write(sb.root() / ("reader" + std::to_string(r) + ".in"), batch);
    commands.push_back("\"" + tool + "\" --batch < \"" + (sb.root() / ("reader" + std::to_string(r) + ".in")).string() +
                       "\" > \"" + (sb.root() / ("reader" + std::to_string(r) + ".out")).string() + "\" 2>&1");
  }

  // All writers and readers start at once, one thread per process. Each status is the raw value
  // from std::system, compared against 0 below.
  std::vector<int> status(commands.size(), -1);
  std::vector<std::thread> processes;
  for (std::size_t i = 0; i < commands.size(); ++i)
    processes.emplace_back([&, i] { status[i] = std::system(commands[i].c_str()); });
  for (auto& p : processes) p.join();

  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE("writer " + std::to_string(w));
    EXPECT_EQ(status[w], 0);
    std::string out = Sandbox::Read(sb.root() / ("writer" + std::to_string(w) + ".out"));
    EXPECT_EQ(out.find("error"), std::string::npos) << out.substr(0, 2000);
  }
  for (int r = 0; r < kReaders; ++r) {
    SCOPED_TRACE("reader " + std::to_string(r));
    EXPECT_EQ(status[kWriters + r], 0);
    auto answers = Lines(Sandbox::Read(sb.root() / ("reader" + std::to_string(r) + ".out")), "\n");
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(ops * 2));
    // An empty answer line is a stable key reported missing, which no operation should ever cause.
    long vanished = std::count(answers.begin(), answers.end(), "");
    EXPECT_EQ(vanished, 0) << "a reader saw a key vanish that nobody removed";
    for (const auto& a : answers) EXPECT_EQ(a.find("error"), std::string::npos) << a;
  }

  // The databank itself: whole lines only, every value where it belongs.
  const std::string bytes = Sandbox::Read(sb.C("stress"));
  // A missing final CRLF would mean the last line was cut off.
  ASSERT_TRUE(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n");
    // (an inscription pads a shorter value with blanks)
  const std::regex whole_line("([A-Za-z0-9_]+=[a-z0-9]*-w[0-9]+n[0-9]+|stable[0-9]+=initial|Member[0-9]+=w[0-9]+n[0-9]+) *");
  // emplace keeps the first line seen for each key and ignores later ones.
  std::map<std::string, std::string> first_value;
  for (const auto& line : Lines(bytes, "\r\n")) {
    ASSERT_TRUE(std::regex_match(line, whole_line)) << "partial or glued line: " << line;
    std::string key = line.substr(0, line.find('='));
    std::string value = line.substr(line.find('=') + 1);
    value.erase(value.find_last_not_of(' ') + 1);
    first_value.emplace(key, value);
  }
  // A key whose last operation was a removal expects "", which matches only when the key is
  // absent.
  for (int w = 0; w < kWriters; ++w)
    for (const auto& [key, value] : expected[w]) {
      auto it = first_value.find(key);
      EXPECT_EQ(it == first_value.end() ? "" : it->second, value) << key;
    }
  for (int i = 0; i < kStableKeys; ++i) EXPECT_TRUE(first_value.count("stable" + std::to_string(i)));
  std::set<std::string> members_found;
  // With N appends in total, Member1 to MemberN must all exist with distinct values and MemberN+1
  // must not. For example, 5 appends need Member1 to Member5 and no Member6. The final set
  // comparison shows that no appended value was lost or invented.
  for (std::size_t n = 1; n <= members_written.size(); ++n) {
    auto it = first_value.find("Member" + std::to_string(n));
    ASSERT_NE(it, first_value.end()) << "member " << n << " missing";
    EXPECT_TRUE(members_found.insert(it->second).second) << "value held twice: " << it->second;
  }
  EXPECT_EQ(first_value.count("Member" + std::to_string(members_written.size() + 1)), 0u);
  EXPECT_EQ(members_found, members_written);
}

}  // namespace
