// The key scans: LineReader::NextMaybe (Query, Set) and ForEachMaybe
// (NextSerial) with KeyPrefix pass over lines without looking at all their
// bytes, in SSE2, AVX2 and AVX-512 variants. Each variant, at several block
// sizes, reading alone or ahead in a second thread, must hand KeyMatcher
// every line whose key matches, at the right place, on generated files full
// of the cases that line ends and case folding allow.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "databank/internal.h"
#include "tests/support/sandbox.h"

namespace {

using databank::detail::KeyMatcher;
using databank::detail::KeyPrefix;
using databank::detail::LimitScanLevel;
using databank::detail::LineReader;
using databank::detail::ReadAheadFrom;
using databank::detail::SetReadAheadFrom;
using oxu_test::Sandbox;

// Files from `bytes` on are read ahead for the life of the object.
class ReadAheadAt {
 public:
  explicit ReadAheadAt(std::uint64_t bytes) : old_(SetReadAheadFrom(bytes)) {}
  ~ReadAheadAt() { SetReadAheadFrom(old_); }
  ReadAheadAt(const ReadAheadAt&) = delete;
  ReadAheadAt& operator=(const ReadAheadAt&) = delete;

 private:
  std::uint64_t old_;
};

struct Line {
  std::uint64_t start;
  std::string text;
  bool operator==(const Line&) const = default;
};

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
  void TearDown() override { LimitScanLevel(99); }
  Sandbox sb;
};

TEST_F(ScanTest, EveryVariantFindsEveryKeyLine) {
  std::mt19937 rng(20240611);
  const int best = LimitScanLevel(99);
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
        LimitScanLevel(level);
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
  const int best = LimitScanLevel(99);
  for (int level = best; level >= 0; --level) {
    LimitScanLevel(level);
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

TEST_F(ScanTest, LevelsAreLimitedAndRestored) {
  const int best = LimitScanLevel(99);
  EXPECT_GE(best, 0);
  EXPECT_EQ(LimitScanLevel(0), 0);
  EXPECT_EQ(LimitScanLevel(-1), 0);
  EXPECT_EQ(LimitScanLevel(99), best);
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
  const int best = LimitScanLevel(99);
  for (std::uint64_t ahead_from : {ReadAheadFrom(), std::uint64_t{0}}) {
    const ReadAheadAt scope(ahead_from);
    for (int level = best; level >= 0; --level) {
      LimitScanLevel(level);
      databank::ClearCaches();
      for (const auto& [key, value] : cases) {
        SCOPED_TRACE(testing::Message() << "level " << level << " key " << key << " read ahead from " << ahead_from);
        EXPECT_EQ(databank::Query(sb.Path("big"), key), value);
      }
    }
  }
}

// The operations that read ahead on large files give the answers and leave
// the file they give when they read alone.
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
  auto run = [&](std::uint64_t ahead_from) {
    const ReadAheadAt scope(ahead_from);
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
  const Result alone = run(ReadAheadFrom());
  EXPECT_EQ(alone.last, "after a gap");
  EXPECT_EQ(alone.next, 3001);
  EXPECT_NE(alone.file.find("key29999=inscribed"), std::string::npos);
  EXPECT_EQ(run(0), alone);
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
    try {
      databank::Query(sb.Path("big"), "key19999");
      ADD_FAILURE() << "no failure";
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.operation(), "Query");
      EXPECT_EQ(e.path(), sb.Path("big"));
      EXPECT_NE(std::string(e.what()).find("injected"), std::string::npos) << e.what();
    }
    sb.platform().before_call = nullptr;
  }
  EXPECT_EQ(databank::Query(sb.Path("big"), "key19999"), "value 19999");
}

}  // namespace
