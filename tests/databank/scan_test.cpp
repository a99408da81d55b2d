// The key scans: LineReader::NextMaybe (Query, Set) and ForEachMaybe
// (NextSerial) with KeyPrefix pass over lines without looking at all their
// bytes, in SSE2, AVX2 and AVX-512 variants. Each variant, at several block
// sizes, reading alone or ahead in a second thread, must hand KeyMatcher
// every line whose key matches, at the right place, on generated files full
// of the cases that line ends and case folding allow. FindKeyLine, cutting
// a file into parts that threads scan at once, must find the line a scan of
// the whole file finds first, and fail where that scan would.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "databank/databank.h"
#include "databank/find_key.h"
#include "databank/key_match.h"
#include "databank/line_reader.h"
#include "databank/rewrite.h"
#include "databank/scan.h"
#include "databank/state.h"
#include "databank/text.h"
#include "databank/tuning.h"
#include "tests/support/sandbox.h"

namespace {

using databank::detail::KeyMatcher;
using databank::detail::KeyPrefix;
using databank::detail::LineReader;
using databank::detail::FindKeyLine;
using databank::detail::FoundLine;
using databank::detail::LineStartAfter;
using databank::detail::BestScanLevel;
using databank::detail::CurrentTuning;
using databank::detail::ScanLevel;
using databank::detail::Tuning;
using databank::detail::TuningScope;
using oxu_test::Sandbox;

// The tuning in force, with `change` made to it.
template <typename Change>
Tuning Changed(Change change) {
  Tuning t = CurrentTuning();
  change(t);
  return t;
}

// Files from `bytes` on are read ahead for the life of the object.
class ReadAheadAt {
 public:
  explicit ReadAheadAt(std::uint64_t bytes) : scope_(Changed([&](Tuning& t) { t.read_ahead_from = bytes; })) {}

 private:
  TuningScope scope_;
};

// Files from `from` bytes on are cut into `parts` parts for the life of
// the object; with `threads_fail`, the system refuses the parts' threads.
class SplitAt {
 public:
  SplitAt(std::uint64_t from, unsigned parts, bool threads_fail = false)
      : scope_(Changed([&](Tuning& t) {
          t.split_from = from;
          t.split_parts = parts;
          t.threads_fail = threads_fail;
        })) {}

 private:
  TuningScope scope_;
};

// The line scan limited to `level` for the life of the object.
class ScanLevelAt {
 public:
  explicit ScanLevelAt(int level) : scope_(Changed([&](Tuning& t) { t.scan_level = level; })) {}

 private:
  TuningScope scope_;
};

struct Line {
  std::uint64_t start;
  std::string text;
  bool operator==(const Line&) const = default;
};

// `op` must fail with an injected read failure that names `operation`
// (and `path`, when given).
void ExpectInjectedFailure(const std::function<void()>& op, const std::string& operation,
                           const std::string& path = "") {
  try {
    op();
    ADD_FAILURE() << "no failure";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.operation(), operation);
    if (!path.empty()) {
      EXPECT_EQ(e.path(), path);
    }
    EXPECT_NE(std::string(e.what()).find("injected"), std::string::npos) << e.what();
  }
}

// Lines as the file format defines them, the slow and obvious way.
std::vector<Line> SplitLines(const std::string& bytes) {
  std::vector<Line> lines;
  std::size_t start = 0, i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '\r') {
      ++i;
      continue;
    }
    lines.push_back({start, bytes.substr(start, i - start)});
    i += (i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  if (start < bytes.size()) lines.push_back({start, bytes.substr(start)});
  return lines;
}

// Upper case of the databank code page, written out again for the test.
std::string Upper(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 32;
    if (c == 0x9A || c == 0x9C || c == 0x9E) c -= 16;
    if (c == 0xFF) c = 0x9F;
    out += static_cast<char>(c);
  }
  return out;
}

std::string_view Trim(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

bool KeyOf(const std::string& line, const std::string& key) {
  const std::size_t eq = line.find('=');
  return eq != std::string::npos && Upper(Trim(std::string_view(line).substr(0, eq))) == Upper(Trim(key));
}

// The lines that the scan hands on and KeyMatcher accepts.
std::vector<Line> Scan(platform::File* file, std::size_t block, const std::string& key, bool ahead) {
  const KeyMatcher matcher(key);
  const KeyPrefix prefix(key);
  LineReader reader(file, block, ahead);
  std::vector<Line> found;
  std::string_view line;
  while (reader.NextMaybe(prefix, &line))
    if (matcher.Match(line) != std::string_view::npos) found.push_back({reader.line_start(), std::string(line)});
  return found;
}

// The same through ForEachMaybe, which hands lines over in runs.
std::vector<Line> ScanRuns(platform::File* file, std::size_t block, const std::string& key, bool ahead) {
  struct Found {
    KeyMatcher matcher;
    std::vector<Line> lines;
  } found{KeyMatcher(key), {}};
  LineReader reader(file, block, ahead);
  reader.ForEachMaybe(
      KeyPrefix(key),
      [](void* context, const databank::detail::LineRun& run) {
        auto& f = *static_cast<Found*>(context);
        for (std::size_t i = 0; i < run.count; ++i) {
          const std::string_view line(run.base + run.starts[i], run.ends[i] - run.starts[i]);
          if (f.matcher.Match(line) != std::string_view::npos)
            f.lines.push_back({run.offset + run.starts[i], std::string(line)});
        }
      },
      &found);
  return found.lines;
}

// Pieces that make up the generated files: keys in several cases and with
// blanks, letters whose upper case lies apart (s caron, y diaeresis),
// lone CRs and LFs, CR CR LF, lines without "=", long lines.
const char* const kKeyPieces[] = {"key", "KEY", "Key", "k", "name", "NAME", "Name", "x y", "\xE9t\xE9", "\xC9T\xC9",
                                  "\x9A", "\x8A", "\xFF", "\x9F", "\xD7", "\xF7", "1", "12", "9", "a\nb"};
const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\r", "\r\r\n", "\n", "\r\n\n"};

std::string Generate(std::mt19937& rng, std::size_t lines) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string bytes;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string key;
    if (pick(8) == 0) key.append(pick(3), ' ');
    for (std::size_t k = 1 + pick(3); k > 0; --k) key += kKeyPieces[pick(std::size(kKeyPieces))];
    if (pick(8) == 0) key.append(pick(3), ' ');
    std::string value(pick(8) == 0 ? 100 + pick(300) : pick(60), 'v');
    for (char& c : value) c = "abcKEY =9\t"[pick(10)];
    switch (pick(10)) {
      case 0: bytes += value; break;                    // no "="
      case 1: bytes += "=" + value; break;              // no key
      default: bytes += key + "=" + value; break;
    }
    bytes += kEnds[pick(std::size(kEnds))];
  }
  if (pick(2)) bytes += "key=last line without line end";
  return bytes;
}

class ScanTest : public ::testing::Test {
 protected:
  Sandbox sb;
};

TEST_F(ScanTest, EveryVariantFindsEveryKeyLine) {
  std::mt19937 rng(20240611);
  const int best = BestScanLevel();
  for (int file = 0; file < 6; ++file) {
    const std::string bytes = Generate(rng, 200 + 400 * file);
    Sandbox::Write(sb.File("f"), bytes);
    const std::vector<Line> lines = SplitLines(bytes);
    // Keys of the file's own lines, as they stand and in other cases, and
    // some that are in no line.
    std::vector<std::string> keys = {"key", "KEY", "name1", "x y", "\x9A", "\x8A", "\xFF", "\xE9t\xE9", "a\nb",
                                     "absent", "   ", "k=v"};
    for (int i = 0; i < 8; ++i) {
      const std::string& text = lines[rng() % lines.size()].text;
      const std::size_t eq = text.find('=');
      if (eq == std::string::npos) continue;
      std::string key = text.substr(0, eq);
      if (i % 3 == 1) key = Upper(key);
      keys.push_back(key);
    }
    for (const std::string& key : keys) {
      std::vector<Line> want;
      for (const Line& line : lines)
        if (KeyOf(line.text, key)) want.push_back(line);
      for (int level = best; level >= 0; --level) {
        const ScanLevelAt limit(level);
        // Read ahead, blocks of 100 bytes leave lines longer than the head
        // room.
        for (bool ahead : {false, true}) {
          for (std::size_t block : {64u, 100u, 1u << 16}) {
            if (ahead && block == 64) continue;  // a thread's turn per block: 100 is enough
            SCOPED_TRACE(testing::Message() << "file " << file << " key " << testing::PrintToString(key) << " level "
                                            << level << " block " << block << (ahead ? " read ahead" : ""));
            platform::FileGuard f(platform::Open(sb.Path("f"), platform::OpenMode::Read));
            EXPECT_EQ(Scan(f.get(), block, key, ahead), want);
            platform::FileGuard g(platform::Open(sb.Path("f"), platform::OpenMode::Read));
            EXPECT_EQ(ScanRuns(g.get(), block, key, ahead), want) << "in runs";
          }
        }
      }
    }
  }
}

// A lone LF is text: a line "\nkey=..." after a CR LF is no line of "key",
// wherever a block ends. Reading ahead, the bytes before the first line of
// a block are not the file's; the scans must not take them for a CR.
TEST_F(ScanTest, ALineBeginningWithAnLfIsNoKeyLineAtAnyBlockEdge) {
  std::string bytes;
  for (int i = 0; i < 400; ++i) bytes += std::string(static_cast<std::size_t>(i % 41), 'x') + "=1\r\n\nkey=" + std::to_string(i) + "\r\n";
  bytes += "key=real\r\n";
  Sandbox::Write(sb.File("f"), bytes);
  const std::vector<Line> want = {{bytes.size() - 10, "key=real"}};
  const int best = BestScanLevel();
  for (int level = best; level >= 0; --level) {
    const ScanLevelAt limit(level);
    for (bool ahead : {false, true}) {
      for (std::size_t block : {64u, 100u, 128u}) {
        SCOPED_TRACE(testing::Message() << "level " << level << " block " << block << (ahead ? " read ahead" : ""));
        platform::FileGuard f(platform::Open(sb.Path("f"), platform::OpenMode::Read));
        EXPECT_EQ(Scan(f.get(), block, "key", ahead), want);
        platform::FileGuard g(platform::Open(sb.Path("f"), platform::OpenMode::Read));
        EXPECT_EQ(ScanRuns(g.get(), block, "key", ahead), want) << "in runs";
      }
    }
  }
}

// Set's rewrite drops blank lines, entries without key or value and every
// entry of its key, and ends each line it keeps with CR LF; the runs of
// lines that TakePlain passes on whole must come out the same, on
// generated files full of lone CRs, blanks and near misses of the key.
TEST_F(ScanTest, RewriteKeepsPlainLinesAsTheyStand) {
  databank::State().TempDir = sb.tmp();
  std::mt19937 rng(5077);
  for (int file = 0; file < 6; ++file) {
    const std::string bytes = Generate(rng, 300 + 700 * file);
    const std::vector<Line> lines = SplitLines(bytes);
    std::vector<std::string> keys = {"key", "Name", "x y", "\x9A", "absent"};
    for (int i = 0; i < 6; ++i) {
      const std::string& text = lines[rng() % lines.size()].text;
      const std::size_t eq = text.find('=');
      if (eq != std::string::npos) keys.push_back(text.substr(0, eq));
    }
    for (const std::string& key : keys) {
      const auto keep = [&key](std::string_view line) {
        const std::string_view t = Trim(line);
        if (t.empty() || t.front() == '=' || t.back() == '=') return false;
        return !KeyOf(std::string(line), key);
      };
      std::string want;
      for (const Line& line : lines)
        if (keep(line.text)) want += line.text + "\r\n";
      want += "new=entry\r\n";
      const KeyPrefix prefix(key);
      for (const KeyPrefix* plain : {static_cast<const KeyPrefix*>(nullptr), &prefix}) {
        SCOPED_TRACE(testing::Message() << "file " << file << " key " << testing::PrintToString(key)
                                        << (plain ? " plain runs" : " line by line"));
        Sandbox::Write(sb.File("f"), bytes);
        databank::detail::Rewrite(sb.Path("f"), keep, "new=entry\r\n", plain);
        EXPECT_EQ(Sandbox::Read(sb.File("f")), want);
      }
    }
  }
}

TEST_F(ScanTest, LevelsAreLimitedAndRestored) {
  const int best = BestScanLevel();
  EXPECT_GE(best, 0);
  EXPECT_EQ(ScanLevel(), best);
  for (const auto& [asked, got] : {std::pair{0, 0}, {-1, 0}, {99, best}, {best, best}}) {
    const ScanLevelAt limit(asked);
    EXPECT_EQ(ScanLevel(), got) << "asked for " << asked;
  }
  EXPECT_EQ(ScanLevel(), best);
}

// Query through the scan on a large file: the first entry of each key, at
// the start, the middle and the end, in any case and with blanks.
TEST_F(ScanTest, QueryFindsTheFirstEntryOfALargeFile) {
  databank::State().TempDir = sb.tmp();
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  bytes += "  KEY19999  = second\r\n";
  bytes += "tail=end";
  Sandbox::Write(sb.File("big"), bytes);
  const std::pair<const char*, const char*> cases[] = {
      {"key0", "value 0"},         {"KEY10000", "value 10000"}, {"key19999", "value 19999"},
      {" Key19998 ", "value 19998"}, {"tail", "end"},           {"key20000", ""},
      {"key1999", "value 1999"},   {"ke", ""},
  };
  const int best = BestScanLevel();
  for (unsigned parts : {1u, 2u, 4u}) {
    const SplitAt split(0, parts);
    for (int level = best; level >= 0; --level) {
      const ScanLevelAt limit(level);
      databank::ClearCaches();
      for (const auto& [key, value] : cases) {
        SCOPED_TRACE(testing::Message() << "level " << level << " key " << key << " parts " << parts);
        EXPECT_EQ(databank::Query(sb.Path("big"), key), value);
      }
    }
  }
}

// The operations that read ahead or in parts on large files give the
// answers and leave the file they give when they read alone.
TEST_F(ScanTest, ReadingAheadChangesNoResult) {
  databank::State().TempDir = sb.tmp();
  std::string bytes;
  for (int i = 0; i < 30000; ++i) bytes += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  for (int i = 1; i <= 3000; ++i) bytes += "Name" + std::to_string(i) + "=member " + std::to_string(i) + "\r\n";
  bytes += "Name3002=after a gap\r\n";
  struct Result {
    std::string last, missing, first;
    std::int32_t next;
    std::string file;
    bool operator==(const Result&) const = default;
  };
  auto run = [&](std::uint64_t ahead_from, unsigned parts) {
    const ReadAheadAt scope(ahead_from);
    const SplitAt split(parts > 1 ? 0 : UINT64_MAX, parts);
    Sandbox::Write(sb.File("big"), bytes);
    databank::ClearCaches();
    Result r;
    r.last = databank::Query(sb.Path("big"), "Name3002");
    r.missing = databank::Query(sb.Path("big"), "Name0");
    r.first = databank::Query(sb.Path("big"), "KEY0");
    r.next = databank::NextSerial(sb.Path("big"), "name");
    databank::Set(sb.Path("big"), "key29999", "inscribed");  // in place, near the end
    databank::Set(sb.Path("big"), "key15000", "v");           // shorter: in place, padded
    r.file = Sandbox::Read(sb.File("big"));
    return r;
  };
  const Result alone = run(UINT64_MAX, 1);
  EXPECT_EQ(alone.last, "after a gap");
  EXPECT_EQ(alone.next, 3001);
  EXPECT_NE(alone.file.find("key29999=inscribed"), std::string::npos);
  EXPECT_EQ(run(0, 1), alone) << "read ahead";
  EXPECT_EQ(run(UINT64_MAX, 3), alone) << "in 3 parts";
}

// A read that fails in the reading thread fails the operation as a read of
// its own would: the same error, naming the operation and the file.
TEST_F(ScanTest, AFailureOfTheReadingThreadIsThrownByTheOperation) {
  databank::State().TempDir = sb.tmp();
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  Sandbox::Write(sb.File("big"), bytes);
  const ReadAheadAt scope(0);
  for (int failing : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "read " << failing << " fails");
    int reads = 0;
    sb.platform().before_call = [&](const char* what) {
      if (std::string_view(what) == "read" && ++reads == failing)
        throw platform::Error(platform::ErrorKind::Other, "read", sb.Path("big"), "injected");
    };
    databank::ClearCaches();
    ExpectInjectedFailure([&] { databank::NextSerial(sb.Path("big"), "key"); }, "NextSerial", sb.Path("big"));
    sb.platform().before_call = nullptr;
  }
  EXPECT_EQ(databank::NextSerial(sb.Path("big"), "key"), 20000);
}

TEST(LineStartAfterTest, FindsTheStartAfterTheNextLineEnd) {
  const std::string long_line(5000, 'x');
  struct Case {
    std::string bytes;
    std::uint64_t offset;
    std::optional<std::uint64_t> start;
    std::uint64_t within = UINT64_MAX;
  };
  const Case cases[] = {
      {"a=1\r\nb=2\r\n", 0, 5},
      {"a=1\r\nb=2\r\n", 3, 5},                 // at the CR
      {"a=1\r\nb=2\r\n", 4, 10},                // at the LF: the next line end counts
      {"a=1\r\nb=2\r\n", 5, 10},                // at a line start: the one after it
      {"a=1\rb=2\r\n", 0, 4},                     // a lone CR
      {"a=1\nb=2\r\nc", 0, 9},                    // a lone LF is text
      {"a=1\r", 0, 4},                              // the file ends with the CR
      {"a=1\r\n", 0, 5},
      {"a=1\r\r\n", 0, 4},                         // CR CR LF: the first CR ends a line
      {"a=1", 0, std::nullopt},
      {"a=1\r\nb=2", 5, std::nullopt},
      {"", 0, std::nullopt},
      {long_line + "\r\nk=v", 10, 5002},           // beyond the first window
      {std::string(4095, 'x') + "\r\nk", 0, 4097},  // CR last in the window, LF in the next
      {std::string(4095, 'x') + "\rk", 0, 4096},
      {std::string(4095, 'x') + "\r", 0, 4096},
      // Looking no further than a few blocks.
      {long_line + "\r\nk=v", 10, std::nullopt, 100},
      {long_line + "\r\nk=v", 10, std::nullopt, 4096},
      {long_line + "\r\nk=v", 10, 5002, 4097},
      {"a=1\r\nb=2\r\n", 4, 10, 1},
  };
  Sandbox sb;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.bytes.substr(0, 40)) << " at " << c.offset);
    Sandbox::Write(sb.File("f"), c.bytes);
    platform::FileGuard f(platform::Open(sb.Path("f"), platform::OpenMode::Read));
    EXPECT_EQ(LineStartAfter(f.get(), c.offset, c.within), c.start);
  }
}

std::optional<Line> Found(const std::optional<FoundLine>& found) {
  if (!found) return std::nullopt;
  return Line{found->start, found->text};
}

// Any number of parts finds the first line of the key, as one scan of the
// whole file does: on generated files, whose cuts fall among long lines,
// lone CRs and LFs, and lines without line end; also when the system
// refuses the threads, and the caller scans every part in turn.
TEST_F(ScanTest, FindKeyLineInPartsFindsTheFirstLineOfTheKey) {
  std::mt19937 rng(20261213);
  for (int file = 0; file < 6; ++file) {
    const std::string bytes = Generate(rng, 50 + 300 * file);
    Sandbox::Write(sb.File("f"), bytes);
    const std::vector<Line> lines = SplitLines(bytes);
    std::vector<std::string> keys = {"key", "NAME", "x y", "\x9A", "absent", "k"};
    for (int i = 0; i < 12; ++i) {
      const std::string& text = lines[rng() % lines.size()].text;
      const std::size_t eq = text.find('=');
      if (eq != std::string::npos) keys.push_back(text.substr(0, eq));
    }
    for (const std::string& key : keys) {
      std::optional<Line> want;
      for (const Line& line : lines) {
        if (KeyOf(line.text, key)) {
          want = line;
          break;
        }
      }
      for (unsigned parts : {1u, 2u, 3u, 4u, 7u}) {
        for (bool threads_fail : {false, true}) {
          SCOPED_TRACE(testing::Message() << "file " << file << " key " << testing::PrintToString(key) << " parts "
                                          << parts << (threads_fail ? ", no threads" : ""));
          const SplitAt split(0, parts, threads_fail);
          platform::FileGuard f(platform::Open(sb.Path("f"), platform::OpenMode::Read));
          EXPECT_EQ(Found(FindKeyLine(f.get(), bytes.size(), KeyMatcher(key), KeyPrefix(key))), want);
        }
      }
    }
  }
}

// Cuts that fall in a line longer than a part are dropped; the lines stay
// whole and the first line of the key is found.
TEST_F(ScanTest, FindKeyLineAcrossLinesLongerThanAPart) {
  const std::string bytes = "k=" + std::string(20000, 'a') + "\r\nk2=b\r\n" + std::string(30000, 'c') + "\rk=d\r\nk3=e";
  Sandbox::Write(sb.File("f"), bytes);
  const std::pair<std::string, std::optional<Line>> cases[] = {
      {"k", Line{0, "k=" + std::string(20000, 'a')}},
      {"k2", Line{20004, "k2=b"}},
      {"k3", Line{bytes.size() - 4, "k3=e"}},
      {"c", std::nullopt},
  };
  for (unsigned parts : {2u, 4u, 7u}) {
    const SplitAt split(0, parts);
    for (const auto& [key, want] : cases) {
      SCOPED_TRACE(testing::Message() << key << " in " << parts << " parts");
      platform::FileGuard f(platform::Open(sb.Path("f"), platform::OpenMode::Read));
      EXPECT_EQ(Found(FindKeyLine(f.get(), bytes.size(), KeyMatcher(key), KeyPrefix(key))), want);
    }
  }
}

// A part that is told to stop ends at its next read without handing out
// the line it is in: every line it gave is a whole line of the file.
TEST_F(ScanTest, AStoppedPartCutsNoLineShort) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += "key" + std::to_string(i) + "=" + std::string(static_cast<std::size_t>(i % 90), 'v') + "\r\n";
  Sandbox::Write(sb.File("f"), bytes);
  const std::vector<Line> lines = SplitLines(bytes);
  for (std::size_t stop_after : {0u, 1u, 5u, 60u}) {
    SCOPED_TRACE(testing::Message() << "stopped after " << stop_after << " lines");
    platform::FileGuard f(platform::Open(sb.Path("f"), platform::OpenMode::Read));
    std::atomic<bool> stop{stop_after == 0};
    LineReader reader(f.get(), 100, LineReader::Range{lines[3].start, lines[150].start, &stop});
    std::size_t got = 0;
    std::string_view line;
    while (reader.Next(&line)) {
      ASSERT_LT(3 + got, 150u);
      EXPECT_EQ((Line{reader.line_start(), std::string(line)}), lines[3 + got]);
      if (++got == stop_after) stop = true;
    }
    EXPECT_LT(got, 147u);
    if (stop_after > 0) {
      EXPECT_GE(got, stop_after);
    }
  }
  platform::FileGuard f(platform::Open(sb.Path("f"), platform::OpenMode::Read));
  LineReader reader(f.get(), 100, LineReader::Range{lines[3].start, lines[150].start});
  std::size_t got = 0;
  std::string_view line;
  while (reader.Next(&line)) ++got;
  EXPECT_EQ(got, 147u) << "not stopped: the lines from the first start up to the second";
}

// A read that fails in a part fails the Query where a scan of the whole
// file would meet it first: not when an earlier part holds the key. The
// failure is thrown as a read of the Query's own, naming it. The reads
// fail as over a bad spot of the disk: each read that covers one byte.
// A failed read while the file is cut only leaves fewer parts.
std::atomic<std::uint64_t> g_bad_byte{UINT64_MAX};
const platform::Vfs* g_under = nullptr;

TEST_F(ScanTest, AFailingPartFailsTheQueryOnlyWhereAWholeScanWould) {
  databank::State().TempDir = sb.tmp();
  std::string bytes;
  for (int i = 0; i < 50000; ++i) bytes += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  Sandbox::Write(sb.File("big"), bytes);
  const auto at = [&](double share) { return static_cast<std::uint64_t>(static_cast<double>(bytes.size()) * share); };
  // The key of the line that holds the byte at `share` of the file.
  const auto key_at = [&](double share) {
    const std::size_t start = bytes.rfind('\n', at(share)) + 1;
    return bytes.substr(start, bytes.find('=', start) - start);
  };
  static platform::Vfs failing;
  g_under = &sb.platform().table;
  failing = *g_under;
  failing.read_at = [](platform::File* f, std::uint64_t offset, char* buffer, std::size_t size) -> std::size_t {
    const std::uint64_t bad = g_bad_byte.load();
    if (offset <= bad && bad - offset < size)
      throw platform::Error(platform::ErrorKind::Other, "read", "the file", "injected");
    return g_under->read_at(f, offset, buffer, size);
  };
  platform::SetVfs(&failing);
  for (bool threads_fail : {false, true}) {
    SCOPED_TRACE(threads_fail ? "no threads: every part scanned by the caller" : "a thread per part");
    const SplitAt split(0, 3, threads_fail);
    // Parts of about 370 kB, read 128 kB at a time; cuts near 1/3 and 2/3.
    struct Case {
      double key, bad;
      bool found;
    };
    const Case cases[] = {
        {0.10, 0.90, true},  {0.50, 0.90, true},  {0.68, 0.90, true},  // before the bad block of the third part
        {0.95, 0.90, false}, {2.00, 0.90, false},                      // 2.00: a key of no line
        {0.10, 0.50, true},  {0.40, 0.50, true},  {0.80, 0.50, false},  // the second part fails
        {0.10, 0.00, false}, {0.80, 0.00, false},                      // the first part fails
        {0.10, 0.3334, true}, {0.50, 0.3334, false}, {0.80, 0.3334, false},  // the first cut fails
    };
    for (const Case& c : cases) {
      const std::string key = c.key > 1 ? "absent" : key_at(c.key);
      SCOPED_TRACE(testing::Message() << key << ", bad byte at " << c.bad << " of the file");
      g_bad_byte = at(c.bad);
      databank::ClearCaches();
      const auto query = [&] { return databank::Query(sb.Path("big"), key); };
      if (c.found) {
        std::string value;
        EXPECT_NO_THROW(value = query());
        EXPECT_EQ(value, "value " + key.substr(3));
      } else {
        ExpectInjectedFailure(query, "Query");
      }
    }
    // A family count reads every part: a bad byte in any of them fails it.
    for (double bad : {0.1, 0.5, 0.9}) {
      SCOPED_TRACE(testing::Message() << "NextSerial, bad byte at " << bad << " of the file");
      g_bad_byte = at(bad);
      databank::ClearCaches();
      ExpectInjectedFailure([&] { databank::NextSerial(sb.Path("big"), "key"); }, "NextSerial");
    }
  }
  g_bad_byte = UINT64_MAX;
  platform::SetVfs(&sb.platform().table);
  EXPECT_EQ(databank::Query(sb.Path("big"), "key49999"), "value 49999");
  EXPECT_EQ(databank::NextSerial(sb.Path("big"), "key"), 50000);
}

}  // namespace
