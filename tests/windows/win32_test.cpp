// The Windows table of the platform layer: what only Windows has (file
// attributes, sharing, its own wildcards and error codes, the code page),
// checked on real files in the sandbox folder through the native table.
#ifdef _WIN32

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "databank/databank.h"
#include "databank/state.h"
#include "platform/platform.h"
#include "platform/win32_paths.h"
#include "tests/support/sandbox.h"

namespace {

using oxu_test::Sandbox;
namespace fs = std::filesystem;

// An open file of the native table, closed at the end of its scope.
class Handle {
 public:
  // Keeps a reference to the table, so the table must outlive the Handle; a null file is accepted,
  // as when a call under check returns nullptr, and then nothing is ever closed.
  Handle(const platform::Vfs& vfs, platform::File* f) : vfs_(vfs), f_(f) {}
  // Closing goes through reset, so a file already closed by hand is not closed a second time here.
  ~Handle() { reset(); }
  // Copying is refused so that each open file has one owner and is closed exactly once.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  platform::File* get() const { return f_; }
  // Sets f_ to null after closing, so any further reset and the destructor do nothing; tests call
  // it to close a file at a chosen moment, before checking contents or letting a waiting replace
  // finish.
  void reset() {
    if (f_) vfs_.close(f_);
    f_ = nullptr;
  }

 private:
  // The table that opened the file, used again to close it.
  const platform::Vfs& vfs_;
  platform::File* f_;
};

// Each test gets a fresh Sandbox and works in its "real" folder through the native table win,
// checking results against the file system directly where the table itself is under test.
class Win32Test : public ::testing::Test {
 protected:
  // A real Windows path inside the sandbox (no drive redirection applies).
  std::string Real(const std::string& rel) const { return (sb.root() / "real").string() + "\\" + rel; }
  // The same place as Real, but as a path for direct checks with std::filesystem and the Win32
  // calls.
  fs::path RealFile(const std::string& rel) const { return sb.root() / "real" / rel; }
  // Runs before each test body, so every Real and RealFile path has an existing parent folder.
  void SetUp() override { fs::create_directories(sb.root() / "real"); }
  // Runs before the fixture's members are destroyed, so attributes are reset to normal before the
  // Sandbox is removed.
  void TearDown() override {
    // Attributes that would keep the sandbox from being removed.
    std::error_code ec;
    // The error_code overloads end the walk at the first error instead of throwing out of
    // TearDown.
    for (fs::recursive_directory_iterator it(sb.root() / "real", ec), end; !ec && it != end; it.increment(ec))
      ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // ORs the new bits into the current ones, so earlier attributes stay; a failed ASSERT here ends
  // only this helper, not the calling test.
  static void SetAttributes(const fs::path& p, DWORD add) {
    ASSERT_TRUE(::SetFileAttributesW(p.c_str(), ::GetFileAttributesW(p.c_str()) | add));
  }
  // Takes its argument by value and returns a sorted copy, because the tests assume no order from
  // list.
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  // The native table, which on Windows the first test expects to be the one named "win32".
  const platform::Vfs& win = platform::NativeVfs();
  Sandbox sb;
};

TEST_F(Win32Test, TableIsTheWindowsOneOnWindows) { EXPECT_STREQ(win.name, "win32"); }

// Hidden and system files still stat as existing regular files, but find_first, DatabankExists and
// list pass over them; read-only files stay visible.
TEST_F(Win32Test, HiddenAndSystemAttributesOnWindows) {
  struct Case {
    const char* name;
    DWORD attributes;
    bool found;
  };
  // found is false exactly for the cases that carry the hidden or system bit.
  const Case cases[] = {
      {"plain", 0, true},
      {"readonly", FILE_ATTRIBUTE_READONLY, true},
      {"hidden", FILE_ATTRIBUTE_HIDDEN, false},
      {"system", FILE_ATTRIBUTE_SYSTEM, false},
      {"both", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false},
      // (A leading dot hides nothing on Windows, but Wine reports such files
      // as hidden, so no case here depends on it.)
  };
  for (const auto& c : cases) {
    Sandbox::Write(RealFile(c.name), "k=v\r\n");
    // An attributes value of 0 means the plain file keeps whatever Write gave it.
    if (c.attributes) SetAttributes(RealFile(c.name), c.attributes);
  }
  // A folder beside the files checks that folders are neither found nor listed: it appears in no
  // expected list.
  fs::create_directories(RealFile("folder"));
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileInfo info = win.stat(Real(c.name));
    EXPECT_TRUE(info.exists);
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(info.hidden, !c.found);
    // Every file holds the 5 bytes "k=v\r\n", whatever its attributes.
    EXPECT_EQ(info.size, 5u);
    // find_first gives back the bare name of a match, not a path, and an empty string when nothing
    // matches.
    EXPECT_EQ(win.find_first(Real(c.name)), c.found ? c.name : "");
    EXPECT_EQ(databank::DatabankExists(Real(c.name)), c.found);
    if (c.found) expected.push_back(c.name);
  }
  // The "*" listing holds only the visible names, here plain and readonly.
  EXPECT_EQ(Sorted(win.list(Real("*"))), Sorted(expected));
  platform::FileInfo folder = win.stat(Real("folder"));
  EXPECT_TRUE(folder.exists);
  EXPECT_FALSE(folder.regular);
  EXPECT_EQ(win.find_first(Real("folder")), "");
}

// The first Query reads the visible file; ClearCaches drops what it kept, so the second Query must
// look at the file again, now hidden, and finds nothing.
TEST_F(Win32Test, HiddenDatabankIsNotFoundByQueryOnWindows) {
  Sandbox::Write(RealFile("db"), "k=v\r\n");
  const std::string db = Real("db");
  EXPECT_EQ(databank::Query(db, "k"), "v");
  SetAttributes(RealFile("db"), FILE_ATTRIBUTE_HIDDEN);
  databank::ClearCaches();
  EXPECT_EQ(databank::Query(db, "k"), "");
}

// Matching ignores case, "?" takes exactly one character, and "*.txt" does not match "c.txt.bak".
TEST_F(Win32Test, WildcardsAndCaseOnWindows) {
  for (const char* name : {"a.txt", "B.TXT", "c.txt.bak", "noext", "File.Component"})
    Sandbox::Write(RealFile(name), "x");
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"*.txt", {"B.TXT", "a.txt"}},
      {"?.TXT", {"B.TXT", "a.txt"}},
      {"*.component", {"File.Component"}},
      {"*.bak", {"c.txt.bak"}},
      {"no*", {"noext"}},
      {"*", {"B.TXT", "File.Component", "a.txt", "c.txt.bak", "noext"}},
      {"missing*", {}},
  };
  for (const auto& [pattern, names] : cases) {
    SCOPED_TRACE(pattern);
    // Expected lists are written in byte order, where upper case sorts first, to compare with the
    // sorted result.
    EXPECT_EQ(Sorted(win.list(Real(pattern))), names);
    std::string first = win.find_first(Real(pattern));
    // find_first may return any one of the matches, so only its presence among them is checked.
    EXPECT_EQ(first.empty(), names.empty());
    if (!names.empty()) {
      EXPECT_NE(std::find(names.begin(), names.end(), first), names.end()) << first;
    }
  }
  // The name as the file system holds it.
  EXPECT_EQ(win.find_first(Real("FILE.COMPONENT")), "File.Component");
  // A lookup in other case returns the stored case, "B.TXT".
  EXPECT_EQ(win.find_first(Real("b.txt")), "B.TXT");
  // The folder name in other case and a "/" separator still lead to the file.
  EXPECT_EQ(win.find_first((sb.root() / "REAL").string() + "/a.TXT"), "a.txt");
  // Real("") ends in a backslash and names no file, so nothing is found.
  EXPECT_EQ(win.find_first(Real("")), "");
  // A pattern in a missing folder lists nothing rather than failing.
  EXPECT_TRUE(win.list(Real("nowhere\\*")).empty());
}

TEST_F(Win32Test, ReadersDoNotStopReplaceRenameOrDeleteOnWindows) {
  // A reader of the old file keeps reading it. Where the system cannot
  // replace an open file at once (before Windows 10, and Wine), the replace
  // waits until the reader is done; the reader closes soon here.
  Sandbox::Write(RealFile("db"), "old");
  Sandbox::Write(RealFile("new"), "new content");
  // The reader holds "old" open through the replace below.
  Handle reader(win, win.open(Real("db"), platform::OpenMode::Read));
  char buffer[8] = {};
  // One byte, "o", is read before the replace starts, so the reader's position is 1.
  EXPECT_EQ(win.read(reader.get(), buffer, 1), 1u);
  // The replace runs on its own thread because it may block until the reader closes.
  std::thread replace([&] { win.replace(Real("new"), Real("db")); });
  // The rest of the old content, "ld", still comes through the open handle, giving 2 bytes.
  EXPECT_EQ(win.read(reader.get(), buffer + 1, sizeof buffer - 1), 2u);
  EXPECT_EQ(std::string(buffer, 3), "old");
  // Closing the reader before join lets a waiting replace finish; joining first could wait
  // forever.
  reader.reset();
  replace.join();
  EXPECT_EQ(Sandbox::Read(RealFile("db")), "new content");
  // The replace moves the new file into place rather than copying it, so the source name is gone.
  EXPECT_FALSE(fs::exists(RealFile("new")));

  // Renaming or deleting an open file needs no wait.
  Handle other(win, win.open(Real("db"), platform::OpenMode::Read));
  // The rename succeeds while other still holds the file open.
  win.rename(Real("db"), Real("moved"));
  EXPECT_EQ(Sandbox::Read(RealFile("moved")), "new content");
  Handle third(win, win.open(Real("moved"), platform::OpenMode::Read));
  // Two handles are open on "moved" when it is removed; after both close the name finds nothing.
  win.remove(Real("moved"));
  other.reset();
  third.reset();
  EXPECT_EQ(win.find_first(Real("moved")), "");
}

// The target was hidden and the new file was not, yet after the replace the target is still
// hidden.
TEST_F(Win32Test, ReplaceKeepsTheTargetsAttributesOnWindows) {
  Sandbox::Write(RealFile("db"), "old");
  SetAttributes(RealFile("db"), FILE_ATTRIBUTE_HIDDEN);
  Sandbox::Write(RealFile("new"), "new");
  win.replace(Real("new"), Real("db"));
  EXPECT_TRUE(::GetFileAttributesW(RealFile("db").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Sandbox::Read(RealFile("db")), "new");
  // Truncating keeps them too.
  Handle f(win, win.open(Real("db"), platform::OpenMode::Truncate));
  win.write(f.get(), "t", 1);
  f.reset();
  EXPECT_TRUE(::GetFileAttributesW(RealFile("db").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Sandbox::Read(RealFile("db")), "t");
}

// The enum value cast to int gives each mode its own name, ".temp" followed by a number.
TEST_F(Win32Test, DotNamesAreCreatedHiddenOnWindows) {
  // As on POSIX systems, where a leading dot hides a file: the engine's
  // temporary files stay out of lookups while a rewrite runs.
  for (platform::OpenMode mode : {platform::OpenMode::CreateNew, platform::OpenMode::Truncate,
                                  platform::OpenMode::Append}) {
    const std::string name = ".temp" + std::to_string(static_cast<int>(mode));
    SCOPED_TRACE(name);
    Handle f(win, win.open(Real(name), mode));
    f.reset();
    // Each creating mode gives a dot name the hidden bit, so lookups skip it.
    EXPECT_TRUE(::GetFileAttributesW(RealFile(name).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(win.find_first(Real(name)), "");
  }
  // All three files are hidden, so the listing is empty.
  EXPECT_TRUE(win.list(Real("*")).empty());
  // Put in the place of a visible file, it is visible.
  Sandbox::Write(RealFile("db"), "old");
  // ".db.tmp" is created hidden, as above.
  Handle t(win, win.open(Real(".db.tmp"), platform::OpenMode::CreateNew));
  win.write(t.get(), "new", 3);
  t.reset();
  // Replace keeps the target's attributes, as the previous test shows, so the visible db stays
  // visible with the new content.
  win.replace(Real(".db.tmp"), Real("db"));
  EXPECT_FALSE(::GetFileAttributesW(RealFile("db").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(win.find_first(Real("db")), "db");
  EXPECT_EQ(Sandbox::Read(RealFile("db")), "new");
}

TEST_F(Win32Test, AppendWritesAtTheEndAfterOtherWritersOnWindows) {
  // "log" does not exist yet; Append creates it.
  Handle a(win, win.open(Real("log"), platform::OpenMode::Append));  // created
  win.write(a.get(), "1", 1);
  Handle b(win, win.open(Real("log"), platform::OpenMode::ReadWrite));
  // b writes "XY" at offset 1, the end of the file as it stands, giving "1XY".
  win.write_at(b.get(), win.size(b.get()), "XY", 2);
  // a's own position is 1, but in append mode "2" goes to the current end, offset 3, after b's
  // bytes.
  win.write(a.get(), "2", 1);
  char buffer[4] = {};
  // read_at through the append handle reads back all 4 bytes.
  EXPECT_EQ(win.read_at(a.get(), 0, buffer, 4), 4u);  // reads allowed in append mode
  b.reset();
  a.reset();
  EXPECT_EQ(std::string(buffer, 4), "1XY2");
  EXPECT_EQ(Sandbox::Read(RealFile("log")), "1XY2");
}

// Traced: read 2 leaves the position at 2; read_at and write_at leave it there; read 3 gives "234"
// and moves it to 5; "xy" is written at 5, and the final read gives "789".
TEST_F(Win32Test, PositionalTransfersKeepTheSequentialPositionOnWindows) {
  Sandbox::Write(RealFile("f"), "0123456789");
  Handle file(win, win.open(Real("f"), platform::OpenMode::ReadWrite));
  platform::File* f = file.get();
  char buffer[16] = {};
  EXPECT_EQ(win.read(f, buffer, 2), 2u);
  // 16 bytes are asked for from offset 6 of a 10-byte file; only 4 come back.
  EXPECT_EQ(win.read_at(f, 6, buffer, 16), 4u);  // short at the end
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // An offset past the end reads 0 bytes and raises no error.
  EXPECT_EQ(win.read_at(f, 20, buffer, 4), 0u);  // past the end
  // write_at changes "01" to "AB" without moving the sequential position from 2.
  win.write_at(f, 0, "AB", 2);
  EXPECT_EQ(win.read(f, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "234");
  win.write(f, "xy", 2);  // at the sequential position
  EXPECT_EQ(win.read(f, buffer, 16), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(win.read(f, buffer, 16), 0u);
  file.reset();
  // "0123456789" with "AB" at 0 and "xy" at 5.
  EXPECT_EQ(Sandbox::Read(RealFile("f")), "AB234xy789");
}

// Each case must throw a platform::Error with the right kind, the path named in the call, and a
// reason giving the system error number with its text.
TEST_F(Win32Test, ErrorsMapToKindsOnWindows) {
  Sandbox::Write(RealFile("exists"), "x");
  Sandbox::Write(RealFile("readonly"), "x");
  SetAttributes(RealFile("readonly"), FILE_ATTRIBUTE_READONLY);
  fs::create_directories(RealFile("folder"));
  struct Case {
    const char* what;
    std::function<platform::File*()> call;  // a file it opens against expectation is closed
    platform::ErrorKind kind;
    std::string path;
  };
  // Turns a call that returns nothing into one returning nullptr, through the comma expression in
  // each case, so every case fits one std::function type.
  auto done = [](auto&&) -> platform::File* { return nullptr; };
  const Case cases[] = {
      {"open a missing file", [&] { return win.open(Real("missing"), platform::OpenMode::Read); },
       platform::ErrorKind::NotFound, Real("missing")},
      {"open in a missing folder", [&] { return win.open(Real("no\\f"), platform::OpenMode::Append); },
       platform::ErrorKind::NotFound, Real("no\\f")},
      {"create an existing file", [&] { return win.open(Real("exists"), platform::OpenMode::CreateNew); },
       platform::ErrorKind::AlreadyExists, Real("exists")},
      {"create where a folder is", [&] { return win.open(Real("folder"), platform::OpenMode::CreateNew); },
       platform::ErrorKind::AlreadyExists, Real("folder")},
      {"read a folder", [&] { return win.open(Real("folder"), platform::OpenMode::Read); },
       platform::ErrorKind::AccessDenied, Real("folder")},
      {"delete a read-only file", [&] { return done((win.remove(Real("readonly")), 0)); },
       platform::ErrorKind::AccessDenied, Real("readonly")},
      {"delete a missing file", [&] { return done((win.remove(Real("missing")), 0)); },
       platform::ErrorKind::NotFound, Real("missing")},
      {"a name Windows refuses", [&] { return win.open(Real("a<b|c"), platform::OpenMode::Truncate); },
       platform::ErrorKind::InvalidArgument, Real("a<b|c")},
      {"rename a missing file", [&] { return done((win.rename(Real("missing"), Real("x")), 0)); },
       platform::ErrorKind::NotFound, Real("missing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // A call that does not throw still has any file it opened closed by the Handle before the
      // failure is recorded.
      Handle opened(win, c.call());
      ADD_FAILURE() << "no failure";
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.path(), c.path);
      // The reason must contain "(error " and be longer than "(error 2)" alone, so a number
      // without any system text fails.
      EXPECT_NE(e.reason().find("(error "), std::string::npos) << e.reason();
      EXPECT_GT(e.reason().size(), std::string("(error 2)").size()) << "no system text: " << e.reason();
    }
  }
  // Nothing is there: no failure, only absence.
  EXPECT_FALSE(win.stat(Real("missing")).exists);
  EXPECT_FALSE(win.stat(Real("no\\such\\file")).exists);
  EXPECT_FALSE(win.stat(Real("bad*name")).exists);
  EXPECT_FALSE(win.stat("").exists);
}

// The value 116444736000000000 is the number of 100-nanosecond ticks from 1601 to 1970; adding
// 1057408706 seconds and 5000001 ticks gives a time 0.5000001 s after a whole second.
TEST_F(Win32Test, StampFromTheLastWriteTimeOnWindows) {
  Sandbox::Write(RealFile("f"), "12345");
  // 2003-07-05 12:38:26.5000001 UTC in 100-nanosecond ticks since 1601.
  const std::uint64_t ticks = 116444736000000000ULL + 1057408706ULL * 10000000ULL + 5000001ULL;
  // FILETIME takes the 64-bit count as low and high 32-bit halves.
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The file is opened with only FILE_WRITE_ATTRIBUTES, enough for SetFileTime; null creation and
  // access times leave those unchanged.
  HANDLE h = ::CreateFileW(RealFile("f").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &t));
  ::CloseHandle(h);
  platform::FileInfo info = win.stat(Real("f"));
  EXPECT_EQ(info.mtime, 1057408706);
  // 5000001 ticks of 100 ns are 500000100 ns, so no precision below a second is lost.
  EXPECT_EQ(info.mtime_nsec, 500000100u);
  EXPECT_EQ(info.size, 5u);
  // Before 1970 too.
  const std::uint64_t early = 116444736000000000ULL - 15000000ULL;  // 1.5 s before the epoch
  t = FILETIME{static_cast<DWORD>(early), static_cast<DWORD>(early >> 32)};
  h = ::CreateFileW(RealFile("f").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &t));
  ::CloseHandle(h);
  info = win.stat(Real("f"));
  // -1.5 s is stored as -2 s plus 500000000 ns, so the nanosecond part stays within 0 to
  // 999999999.
  EXPECT_EQ(info.mtime, -2);
  EXPECT_EQ(info.mtime_nsec, 500000000u);
}

TEST_F(Win32Test, ProgramDirIsTheExecutablesFolderOnWindows) {
  std::string dir = win.program_dir();
  ASSERT_FALSE(dir.empty());
  // The folder comes without a trailing backslash.
  EXPECT_NE(dir.back(), '\\');
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
  wchar_t exe[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
  ASSERT_GT(n, 0u);
  // It must equal the folder of this running executable, as GetModuleFileNameW(nullptr) names it.
  EXPECT_EQ(fs::path(std::wstring(exe, n)).parent_path(), fs::path(dir));
}

TEST_F(Win32Test, EnvironmentOnWindows) {
  // A value of 1000 characters is read back whole.
  const std::string long_value(1000, 'v');
  ::SetEnvironmentVariableW(L"OXU_WIN32_TEST", L"value");
  EXPECT_EQ(win.getenv("OXU_WIN32_TEST"), std::optional<std::string>("value"));
  EXPECT_EQ(win.getenv("oxu_win32_test"), std::optional<std::string>("value"));  // names are case-blind
  ::SetEnvironmentVariableA("OXU_WIN32_TEST", long_value.c_str());
  EXPECT_EQ(win.getenv("OXU_WIN32_TEST"), std::optional<std::string>(long_value));
  ::SetEnvironmentVariableW(L"OXU_WIN32_TEST", L"");
  // An empty value is present and returned as "", unlike a deleted variable.
  EXPECT_EQ(win.getenv("OXU_WIN32_TEST"), std::optional<std::string>(""));
  ::SetEnvironmentVariableW(L"OXU_WIN32_TEST", nullptr);
  // Setting the value to null deletes the variable, so getenv returns nullopt.
  EXPECT_EQ(win.getenv("OXU_WIN32_TEST"), std::nullopt);
  EXPECT_TRUE(win.getenv("TEMP").has_value());  // Windows always sets it
}

// All parts of now() must come from one reading: seconds_since_midnight lies between the whole
// seconds of hour, minute and second and the next second.
TEST_F(Win32Test, ClockPartsBelongTogetherOnWindows) {
  platform::LocalTime t = win.now();
  EXPECT_GE(t.year, 2000);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 59);
  double whole = t.hour * 3600.0 + t.minute * 60.0 + t.second;
  // Single precision: within a few hundredths of a second of the reading.
  EXPECT_GE(t.seconds_since_midnight, whole - 0.01);
  EXPECT_LT(t.seconds_since_midnight, whole + 1.01);
  EXPECT_EQ(win.process_id(), ::GetCurrentProcessId());
}

TEST_F(Win32Test, NamesInTheSystemCodePageOnWindows) {
  // The byte values below are read as Windows-1252, so other code pages skip the test.
  if (::GetACP() != 1252) GTEST_SKIP() << "the system code page is " << ::GetACP() << ", not 1252";
  const std::string name = "Caf\xE9 \xC9t\xE9";  // single bytes in Windows-1252
  Handle f(win, win.open(Real(name), platform::OpenMode::CreateNew));
  win.write(f.get(), "k=\xE9\r\n", 5);
  f.reset();
  // The single-byte name becomes its UTF-16 form on disk.
  EXPECT_TRUE(fs::exists(sb.root() / "real" / L"Caf\u00e9 \u00c9t\u00e9"));
  // The pattern has É where the name has é, and still matches.
  EXPECT_EQ(win.find_first(Real("caf\xC9 *")), name);  // case-blind beyond ASCII too
  // The key "K" finds "k", and the value byte 0xE9 comes back unchanged.
  EXPECT_EQ(databank::Query(Real(name), "K"), "\xE9");
  // A character that the code page lacks comes back as "?".
  Sandbox::Write(sb.root() / "real" / L"\u0416", "x");
  // "\?" is "?" in C++, a pattern of one character; the only one-character name is the Cyrillic
  // file, reported as "?".
  EXPECT_EQ(win.list(Real("\?")), std::vector<std::string>{"?"});
}

TEST_F(Win32Test, LongPathsOnWindows) {
  std::string rel;
  // Twelve names of 30 letters joined by backslashes: 12 × 30 + 11 = 371 characters, more than
  // MAX_PATH before the root is even added.
  for (int i = 0; i < 12; ++i) rel += (i ? "\\" : "") + std::string(30, static_cast<char>('a' + i));
  // The folders are made through the "\\?\" form, so their creation does not depend on the table.
  std::wstring folder = L"\\\\?\\" + (sb.root() / "real").wstring();
  for (int i = 0; i < 12; ++i) {
    folder += L"\\" + std::wstring(30, static_cast<wchar_t>(L'a' + i));
    // An existing folder counts as success.
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  const std::string db = Real(rel + "\\db");
  // The databank path passes MAX_PATH, so every table call below must handle long paths.
  ASSERT_GT(db.size(), static_cast<std::size_t>(MAX_PATH));
  databank::Set(db, "k", "v");
  databank::Set(db, "k", "a longer value");  // the standard method: temporary file, replace
  EXPECT_EQ(databank::Query(db, "k"), "a longer value");
  EXPECT_EQ(win.find_first(db), "db");
  EXPECT_EQ(win.list(Real(rel + "\\*")), std::vector<std::string>{"db"});
  platform::FileInfo info = win.stat(db);
  // "k=a longer value\r\n" is 18 bytes; no trace of the first value is left.
  EXPECT_EQ(info.size, std::string("k=a longer value\r\n").size());
  win.rename(db, db + "2");
  EXPECT_FALSE(win.stat(db).exists);
  EXPECT_TRUE(win.stat(db + "2").exists);
  win.remove(db + "2");
  // The folder's write lock, hidden beside the databank, and the folders
  // this deep are the test's to remove.
  EXPECT_TRUE(win.stat(Real(rel + "\\.oxu.lock")).hidden);
  win.remove(Real(rel + "\\.oxu.lock"));
  // Removes the twelve levels deepest first, cutting off the last name each time; RemoveDirectoryW
  // fails on any folder that still holds something, such as a leftover temporary file.
  for (int i = 12; i > 0; --i) {
    EXPECT_TRUE(::RemoveDirectoryW(folder.c_str())) << ::GetLastError();
    folder.resize(folder.find_last_of(L'\\'));
  }
}

TEST_F(Win32Test, EngineOnRealWindowsPathsOnWindows) {
  // Set and Query through their three ways of writing, on a real path, and
  // nothing left beside the databank or in the temporary folder.
  databank::State().TempDir = sb.tmp();
  const std::string db = Real("Store\\db");
  fs::create_directories(RealFile("Store"));
  databank::Set(db, "Alpha", "abcdef");                 // appended, file created
  databank::Set(db, "Alpha", "abc");                    // inscribed
  databank::Set(db, "Beta", "2");                       // appended
  databank::Set(db, "Alpha", "a much longer value");   // standard method
  databank::RemoveEntry(db, "Beta");
  // Beta's entry is gone and Alpha holds only its last value.
  EXPECT_EQ(Sandbox::Read(RealFile("Store/db")), "Alpha=a much longer value\r\n");
  databank::ClearCaches();
  // Another case for the folder, file and key still finds the value.
  EXPECT_EQ(databank::Query(Real("STORE\\DB"), "alpha"), "a much longer value");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(RealFile("Store")))
    if (!Sandbox::IsWriteLock(e.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"db"});
  for (const auto& e : fs::directory_iterator(sb.tmp()))  // no swap file stays
    EXPECT_TRUE(Sandbox::IsWriteLock(e.path())) << e.path();
}

TEST_F(Win32Test, WriteLockHoldsBetweenProcessesWithOwnTemporaryFoldersOnWindows) {
  // Two processes of the tool, each with its own temporary folder (its
  // working folder: the locator names "." as the temporary path), writing
  // one databank: rewrites, appends and members of one family.
  const char* tool = std::getenv("OXU_TEST_TOOL");
  // Without a tool to run, there are no processes to start.
  if (!tool) GTEST_SKIP() << "OXU_TEST_TOOL names no databank tool";
  sb.ShareDrivesWithChildProcesses();
  // Points the temporary path at ".", so each process uses the folder it is started in.
  Sandbox::Write("C:\\FileLoc", "Temporary path=.\r\n");
  fs::create_directories(RealFile("shared"));
  const std::string db = Real("shared\\db");
  Sandbox::Write(RealFile("shared/db"), "first=1\r\n");
  // Each writer runs 120 sets and 120 serial appends; 240 members in all.
  constexpr int kWriters = 2, kOps = 120;
  std::vector<std::string> commands;
  std::set<std::string> members;
  std::map<std::string, std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    const fs::path temp = sb.root() / ("temp" + std::to_string(w));
    fs::create_directories(temp);
    std::string batch;
    for (int i = 0; i < kOps; ++i) {
      const std::string tag = "w" + std::to_string(w) + "n" + std::to_string(i);
      // Each writer cycles through 5 keys of its own, so key sets never overlap between writers.
      const std::string key = "w" + std::to_string(w) + "_k" + std::to_string(i % 5);
      // For i = 115, the last with key k0, 115 % 7 = 3 gives 9 'v's, so "w0_k0" ends as nine v's
      // then "w0n115".
      const std::string value = std::string(static_cast<std::size_t>(i % 7) * 3, 'v') + tag;
      batch += "set\t" + db + "\t" + key + "\t" + value + "\n";
      expected[key] = value;
      batch += "append-serial\t" + db + "\tMember\t" + tag + "\n";
      members.insert(tag);
    }
    Sandbox::Write(temp / "in", batch);
    // Each command starts in its own folder with TEMP set there, runs the tool in batch mode on
    // "in", and writes all output to "out".
    commands.push_back("cd /d \"" + temp.string() + "\" && set \"TEMP=" + temp.string() + "\" && \"" + tool +
                       "\" --batch < in > out 2>&1");
  }
  // -1 remains for any process whose status was never stored.
  std::vector<int> status(kWriters, -1);
  std::vector<std::thread> processes;
  for (int w = 0; w < kWriters; ++w)
    processes.emplace_back([&, w] { status[w] = Sandbox::RunCommand(commands[w]); });
  for (auto& p : processes) p.join();

  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(status[w], 0) << w;
    const std::string out = Sandbox::Read(sb.root() / ("temp" + std::to_string(w)) / "out");
    // Only the first 2000 characters of the output are shown on failure.
    EXPECT_EQ(out.find("error"), std::string::npos) << out.substr(0, 2000);
  }
  std::map<std::string, std::vector<std::string>> entries;
  const std::string bytes = Sandbox::Read(RealFile("shared/db"));
  // Splits on CRLF; the key is the text before the first '=' and the value the text after it, with
  // trailing spaces cut.
  for (std::size_t pos = 0, end; (end = bytes.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    const std::string line = bytes.substr(pos, end - pos);
    std::string value = line.substr(line.find('=') + 1);
    value.erase(value.find_last_not_of(' ') + 1);
    entries[line.substr(0, line.find('='))].push_back(value);
  }
  // Each key of the two writers appears exactly once and holds its last value.
  for (const auto& [key, value] : expected) EXPECT_EQ(entries[key], std::vector<std::string>{value}) << key;
  std::set<std::string> found;
  // Member1 to Member240 must each appear once, and the insert catches any tag held under two
  // numbers.
  for (std::size_t n = 1; n <= members.size(); ++n) {
    const auto& values = entries["Member" + std::to_string(n)];
    ASSERT_EQ(values.size(), 1u) << "member " << n;
    EXPECT_TRUE(found.insert(values[0]).second) << "held twice: " << values[0];
  }
  // Together the numbered members hold every tag, with none missing.
  EXPECT_EQ(found, members);
  // The lock lies beside the databank, hidden.
  const DWORD attributes = ::GetFileAttributesW(RealFile("shared/.oxu.lock").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
}

// The forms in which paths go to the system: a "\\?\" path as it stands
// but for its "/", a long one (MAX_PATH and beyond) full and in the "\\?\"
// form, which works without the system-wide long-path setting. (Wine does
// not enforce the limit: the forms are what this test can show.)
TEST_F(Win32Test, PathFormsForTheSystemOnWindows) {
  using platform::win32::SystemPath;
  // "\" + 150 + "\" + 150 = 302 characters, enough to make any path longer than MAX_PATH.
  const std::string deep = "\\" + std::string(150, 'a') + "\\" + std::string(150, 'b');
  // Short paths, drive or UNC, pass through unchanged.
  EXPECT_EQ(SystemPath("C:\\OXU\\x"), L"C:\\OXU\\x");
  EXPECT_EQ(SystemPath("\\\\server\\share\\x"), L"\\\\server\\share\\x");
  // A "\\?\" path is kept except that "/" becomes "\".
  EXPECT_EQ(SystemPath("\\\\?\\C:/OXU/x"), L"\\\\?\\C:\\OXU\\x");
  EXPECT_EQ(SystemPath("\\\\?\\UNC\\server\\share\\x"), L"\\\\?\\UNC\\server\\share\\x");
  // A long drive path gets the "\\?\" prefix; the narrow characters widen one by one since they
  // are all ASCII.
  EXPECT_EQ(SystemPath("C:" + deep), L"\\\\?\\C:" + std::wstring(deep.begin(), deep.end()));
  // "x\..\.\" is resolved to "C:\y" before the prefix is added.
  EXPECT_EQ(SystemPath("C:\\x\\..\\.\\y" + deep), L"\\\\?\\C:\\y" + std::wstring(deep.begin(), deep.end()));
  // A long UNC path becomes "\\?\UNC\" followed by the server and share.
  EXPECT_EQ(SystemPath("\\\\server\\share" + deep),
            L"\\\\?\\UNC\\server\\share" + std::wstring(deep.begin(), deep.end()));
}

// Every program declares that it takes paths beyond MAX_PATH, in the
// manifest the system reads at its start.
TEST_F(Win32Test, ProgramsDeclareLongPathAwarenessOnWindows) {
  for (const char* program : {"databank.exe", "oxu-install.exe", "oxu-installer.exe"}) {
    SCOPED_TRACE(program);
    const fs::path file = fs::path(OXU_PROGRAM_FOLDER) / program;
    // Loaded as a data file and image resource, so the program's code is not run.
    HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << ::GetLastError();
    // Looks up the resource of type 24 with id 1.
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(resource, nullptr);
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, resource)));
    // The manifest is copied into a string before FreeLibrary, since the resource memory belongs
    // to the loaded module.
    const std::string manifest(bytes, ::SizeofResource(module, resource));
    ::FreeLibrary(module);
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                            "</longPathAware>"),
              std::string::npos)
        << manifest;
  }
}

// A reserved device name opens the device in any folder: the table never
// opens, creates, renames or removes one, and its lookups find nothing.
TEST_F(Win32Test, ReservedDeviceNamesAreNoFilesOnWindows) {
  // The names cover mixed case, names with an extension and a space before the dot.
  for (const char* name : {"NUL", "con.txt", "Aux", "COM1", "lpt9.log", "prn .x"}) {
    SCOPED_TRACE(name);
    const std::string path = Real(name);
    EXPECT_FALSE(win.stat(path).exists);
    EXPECT_EQ(win.find_first(path), "");
    // Each mode, reading, appending or creating, must be refused with InvalidArgument and a
    // message naming the reserved device.
    for (platform::OpenMode mode : {platform::OpenMode::Read, platform::OpenMode::Append,
                                    platform::OpenMode::CreateNew, platform::OpenMode::ReadRegular}) {
      try {
        // Any file that does open is closed again before the failure is recorded.
        win.close(win.open(path, mode));
        ADD_FAILURE() << "opened";
      } catch (const platform::Error& e) {
        EXPECT_EQ(e.kind(), platform::ErrorKind::InvalidArgument);
        EXPECT_NE(std::string(e.what()).find("is a reserved device name of Windows"), std::string::npos) << e.what();
      }
    }
    EXPECT_THROW(win.remove(path), platform::Error);
    // Only the throw is checked here, whatever its kind.
    EXPECT_THROW(win.rename(Real("x"), path), platform::Error);
    try {
      // The engine's write must fail with the same reason coming through from the table.
      databank::Set(path, "k", "v");
      ADD_FAILURE() << "written";
    } catch (const platform::Error& e) {
      EXPECT_NE(std::string(e.what()).find("reserved device name"), std::string::npos) << e.what();
    }
  }
}

}  // namespace

#endif  // _WIN32
