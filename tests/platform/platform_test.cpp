// The platform layer: Windows-style paths on the local file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/platform.h"
#include "tests/support/sandbox.h"

namespace {

using oxu_test::Sandbox;

TEST(WildcardTest, MatchesLikeADirectoryLookup) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.Component", "Foo.Component", true},   {"*.Component", "foo.COMPONENT", true},
      {"*.Component", "Foo.Component.bak", false}, {"*.Component", "Component", false},
      {"?oo", "Foo", true},                     {"?oo", "Fooo", false},
      {"*", "", true},                          {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},               {"exact", "EXACT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match);
  }
}

class PlatformTest : public ::testing::Test {
 protected:
  Sandbox sb;
};

TEST_F(PlatformTest, LookupFindsOrdinaryVisibleFilesOnly) {
  Sandbox::Write(sb.File("Data.txt"), "x");
  Sandbox::Write(sb.File("b.Component"), "x");
  std::filesystem::create_directories(sb.File("folder.Component"));
  EXPECT_EQ(platform::FindFirst(sb.Path("Data.txt")), "Data.txt");
  EXPECT_EQ(platform::FindFirst(sb.Path("folder.Component")), "");
  EXPECT_EQ(platform::FindFirst(sb.Path("missing")), "");
  EXPECT_EQ(platform::FindFirst(sb.Path("*.Component")), "b.Component");
  EXPECT_EQ(platform::List(sb.Path("*.component")), std::vector<std::string>{"b.Component"});
  EXPECT_TRUE(platform::List(sb.Path("nowhere\\*.Component")).empty());
}

TEST_F(PlatformTest, NamesMatchWithoutRegardToCase) {
  std::filesystem::create_directories(sb.File("Sub/Deeper"));
  Sandbox::Write(sb.File("Sub/Deeper/File.Txt"), "content");
  EXPECT_EQ(platform::FindFirst(sb.Path("SUB\\deeper\\file.txt")), "File.Txt");
  platform::FileInfo info = platform::Stat(sb.Path("sub/DEEPER/FILE.TXT"));
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.size, 7u);
  // Writing under another case writes the file that is there.
  platform::FileGuard f(platform::Open(sb.Path("sub\\deeper\\FILE.TXT"), platform::OpenMode::Append));
  platform::Write(f.get(), "+");
  f.reset();
  EXPECT_EQ(Sandbox::Read(sb.File("Sub/Deeper/File.Txt")), "content+");
}

TEST_F(PlatformTest, ExactNameComesFirst) {
  Sandbox::Write(sb.File("name"), "lower");
  Sandbox::Write(sb.File("NAME"), "upper");
  platform::FileGuard f(platform::Open(sb.Path("NAME"), platform::OpenMode::Read));
  char buffer[8] = {};
  EXPECT_EQ(platform::Read(f.get(), buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "upper");
}

TEST_F(PlatformTest, OpenModes) {
  const std::string p = sb.Path("f");
  EXPECT_THROW(platform::Open(p, platform::OpenMode::Read), platform::Error);
  platform::Close(platform::Open(p, platform::OpenMode::CreateNew));
  try {
    platform::Open(p, platform::OpenMode::CreateNew);
    FAIL() << "CreateNew opened an existing file";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.kind(), platform::ErrorKind::AlreadyExists);
    EXPECT_EQ(e.path(), p);
  }
  {
    platform::FileGuard f(platform::Open(p, platform::OpenMode::Append));
    platform::Write(f.get(), "abc");
    platform::Write(f.get(), "def");
    EXPECT_EQ(platform::Size(f.get()), 6u);
    char two[2];
    EXPECT_EQ(platform::ReadAt(f.get(), 4, two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "ef");
  }
  {
    platform::FileGuard f(platform::Open(p, platform::OpenMode::ReadWrite));
    platform::WriteAt(f.get(), 1, "XY");
  }
  EXPECT_EQ(Sandbox::Read(sb.File("f")), "aXYdef");
  platform::Close(platform::Open(p, platform::OpenMode::Truncate));
  EXPECT_EQ(Sandbox::Read(sb.File("f")), "");
}

TEST_F(PlatformTest, ErrorsNameStepPathAndReason) {
  try {
    platform::Remove(sb.Path("missing"));
    FAIL();
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.kind(), platform::ErrorKind::NotFound);
    EXPECT_EQ(e.step(), "delete");
    EXPECT_EQ(e.path(), sb.Path("missing"));
    EXPECT_FALSE(e.reason().empty());
    platform::OperationScope outer("Set");
    try {
      platform::Rename(sb.Path("missing"), sb.Path("x"));
    } catch (const platform::Error& inner) {
      EXPECT_EQ(inner.operation(), "Set");
      EXPECT_EQ(std::string(inner.what()).rfind("Set: rename", 0), 0u) << inner.what();
    }
  }
}

TEST_F(PlatformTest, ReplaceTakesThePlaceOfTheFile) {
  Sandbox::Write(sb.File("b"), "old");
  Sandbox::Write(sb.File("t"), "replacement");
  platform::Replace(sb.Path("t"), sb.Path("b"));
  EXPECT_EQ(Sandbox::Read(sb.File("b")), "replacement");
  EXPECT_FALSE(std::filesystem::exists(sb.File("t")));
}

TEST_F(PlatformTest, StampPartsChangeWithEveryWrite) {
  Sandbox::Write(sb.File("f"), "aaaa");
  platform::FileInfo a = platform::Stat(sb.Path("f"));
  Sandbox::Write(sb.File("f.new"), "bbbb");
  std::filesystem::rename(sb.File("f.new"), sb.File("f"));
  platform::FileInfo b = platform::Stat(sb.Path("f"));
  EXPECT_EQ(a.size, b.size);
  EXPECT_TRUE(a.mtime != b.mtime || a.mtime_nsec != b.mtime_nsec || a.identity != b.identity);
}

TEST_F(PlatformTest, DriveDesignatorThatIsNoLetterIsRefused) {
  for (const char* path : {"1:\\x", ":\\x", "1:x", "?:\\*.txt", "1:"}) {
    SCOPED_TRACE(path);
    const std::function<void()> calls[] = {
        [&] { platform::Stat(path); },
        [&] { platform::FindFirst(path); },
        [&] { platform::List(path); },
        [&] { platform::Close(platform::Open(path, platform::OpenMode::Append)); },
        [&] { platform::Remove(path); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "a path without a drive letter was taken";
      } catch (const platform::Error& e) {
        EXPECT_EQ(e.kind(), platform::ErrorKind::InvalidArgument);
        EXPECT_EQ(e.path(), path);
      }
    }
  }
  // A ":" further on is no designator (on Windows it is a name the system refuses).
  EXPECT_FALSE(platform::Stat(" C:\\x").exists);
}

#ifndef _WIN32
TEST_F(PlatformTest, DriveMapOnLinux) {
  // "C:" is the drive map's "c:" folder; a drive named but missing is
  // created when a file is written on it, never when one is read.
  Sandbox::Write(sb.C("x"), "on c");
  EXPECT_EQ(platform::FindFirst("C:\\x"), "x");
  EXPECT_EQ(platform::FindFirst("c:/X"), "x");
  EXPECT_EQ(platform::FindFirst("D:\\x"), "");
  EXPECT_FALSE(platform::Stat("D:\\x").exists);
  EXPECT_EQ(platform::List("D:\\*"), std::vector<std::string>{});
  EXPECT_THROW(platform::Open("D:\\x", platform::OpenMode::Read), platform::Error);
  EXPECT_FALSE(std::filesystem::exists(sb.root() / "drives" / "d:"));
  platform::Close(platform::Open("D:\\new", platform::OpenMode::Truncate));
  EXPECT_TRUE(std::filesystem::is_directory(sb.root() / "drives" / "d:"));
  // "D:x" is relative to the drive's root.
  Sandbox::Write(sb.root() / "drives" / "d:" / "rel", "r");
  EXPECT_EQ(platform::FindFirst("D:rel"), "rel");
  // A drive entry may be a link, as in a Wine prefix's dosdevices folder.
  std::filesystem::create_directories(sb.root() / "drive_e");
  std::filesystem::create_directory_symlink(sb.root() / "drive_e", sb.root() / "drives" / "e:");
  Sandbox::Write(sb.root() / "drive_e" / "y", "on e");
  EXPECT_EQ(platform::FindFirst("E:\\Y"), "y");
}

// ".." on a drive is taken on the text, as Windows takes it: after a link it
// goes back to the folder holding the link. A POSIX path keeps the system's
// meaning: there ".." is the parent of the link's target.
TEST_F(PlatformTest, DotDotOnADriveIsTakenOnTheText) {
  std::filesystem::create_directories(sb.C("far/inner"));
  std::filesystem::create_directory_symlink(sb.C("far/inner"), sb.C("link"));
  Sandbox::Write(sb.C("f"), "beside the link");
  Sandbox::Write(sb.C("far/f"), "beside the target");
  auto content = [](const std::string& path) {
    platform::FileGuard f(platform::Open(path, platform::OpenMode::Read));
    char buffer[64];
    return std::string(buffer, platform::Read(f.get(), buffer, sizeof buffer));
  };
  EXPECT_EQ(content("C:\\link\\..\\f"), "beside the link");
  EXPECT_EQ(content("C:\\LINK\\..\\F"), "beside the link");
  EXPECT_EQ(content((sb.C("link") / ".." / "f").string()), "beside the target");
  // At the drive's root ".." stays there, in every function.
  EXPECT_EQ(platform::FindFirst("C:\\..\\..\\F"), "f");
  EXPECT_EQ(platform::List("C:\\..\\*"), std::vector<std::string>{"f"});
  platform::Close(platform::Open("C:\\..\\..\\new", platform::OpenMode::CreateNew));
  EXPECT_TRUE(std::filesystem::exists(sb.C("new")));
  platform::Rename("C:\\..\\new", "C:\\a\\..\\..\\renamed");
  EXPECT_TRUE(std::filesystem::exists(sb.C("renamed")));
  platform::Remove("C:..\\renamed");
  EXPECT_FALSE(std::filesystem::exists(sb.C("renamed")));
}

// The names of a folder are remembered for matching without regard to case.
// Each case below changes the folder behind the memo's back, or through
// this process, and the next look-up must see the change.
class FolderNamesTest : public PlatformTest {
 protected:
  FolderNamesTest() {
    std::filesystem::create_directories(sb.C("d"));
    for (int i = 0; i < 50; ++i) Sandbox::Write(sb.C("d/Entry" + std::to_string(i)), "x");
  }
  // Dates the folder back, so that its next change by anyone shows in its
  // time even on a file system whose clock steps coarsely.
  void Age(const std::string& folder = "d") {
    std::filesystem::last_write_time(sb.C(folder), std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  }
  // A miss: the folder's names are read and remembered.
  void Remember() { ASSERT_EQ(platform::FindFirst("C:\\d\\NOT-THERE"), ""); }
};

TEST_F(FolderNamesTest, AnotherProgramsChangeIsSeen) {
  Age();
  Remember();
  Sandbox::Write(sb.C("d/Added"), "x");
  EXPECT_EQ(platform::FindFirst("C:\\d\\ADDED"), "Added");
  Age();
  EXPECT_EQ(platform::FindFirst("C:\\d\\NOT-THERE"), "");
  std::filesystem::rename(sb.C("d/Added"), sb.C("d/Moved"));
  EXPECT_EQ(platform::FindFirst("C:\\d\\ADDED"), "");
  EXPECT_EQ(platform::FindFirst("C:\\d\\moved"), "Moved");
}

TEST_F(FolderNamesTest, AnotherFolderInTheSamePlaceIsSeen) {
  Age();
  const auto time = std::filesystem::last_write_time(sb.C("d"));
  Remember();
  std::filesystem::rename(sb.C("d"), sb.C("old"));
  std::filesystem::create_directories(sb.C("d"));
  Sandbox::Write(sb.C("d/Other"), "x");
  std::filesystem::last_write_time(sb.C("d"), time);  // same time: only its identity tells
  EXPECT_EQ(platform::FindFirst("C:\\d\\OTHER"), "Other");
  EXPECT_EQ(platform::FindFirst("C:\\d\\ENTRY1"), "");
}

TEST_F(FolderNamesTest, ChangesOfThisProcessAreSeen) {
  Remember();
  platform::Close(platform::Open("C:\\d\\New", platform::OpenMode::CreateNew));
  EXPECT_EQ(platform::FindFirst("C:\\d\\NEW"), "New");
  platform::Rename("C:\\d\\new", "C:\\d\\Renamed");
  EXPECT_EQ(platform::FindFirst("C:\\d\\NEW"), "");
  EXPECT_EQ(platform::FindFirst("C:\\d\\renamed"), "Renamed");
  platform::Close(platform::Open("C:\\d\\Copy", platform::OpenMode::Truncate));
  EXPECT_EQ(platform::FindFirst("C:\\d\\COPY"), "Copy");
  Sandbox::Write(sb.C("d/Temp"), "replacing");
  platform::Replace("C:\\d\\temp", "C:\\d\\COPY");
  EXPECT_EQ(platform::FindFirst("C:\\d\\TEMP"), "");
  EXPECT_EQ(Sandbox::Read(sb.C("d/Copy")), "replacing");
  platform::Remove("C:\\d\\copy");
  EXPECT_EQ(platform::FindFirst("C:\\d\\COPY"), "");
  EXPECT_FALSE(std::filesystem::exists(sb.C("d/Copy")));
}

// A change of this process right after another program's: the memo must not
// take the other program's change for its own.
TEST_F(FolderNamesTest, OwnChangeAfterAnotherProgramsChange) {
  const std::function<void()> changes[] = {
      [] { platform::Close(platform::Open("C:\\d\\Mine", platform::OpenMode::CreateNew)); },
      [] { platform::Rename("C:\\d\\Entry1", "C:\\d\\Mine"); },
      [] {
        platform::Remove("C:\\d\\Entry1");
        platform::Close(platform::Open("C:\\d\\Mine", platform::OpenMode::CreateNew));
      },
  };
  for (const auto& change : changes) {
    std::filesystem::remove(sb.C("d/Theirs"));
    std::filesystem::remove(sb.C("d/Mine"));
    Sandbox::Write(sb.C("d/Entry1"), "x");
    Age();
    Remember();
    Sandbox::Write(sb.C("d/Theirs"), "x");
    change();
    EXPECT_EQ(platform::FindFirst("C:\\d\\THEIRS"), "Theirs");
    EXPECT_EQ(platform::FindFirst("C:\\d\\MINE"), "Mine");
  }
}

TEST_F(FolderNamesTest, NamesThatDifferOnlyInCase) {
  Sandbox::Write(sb.C("d/name"), "lower");
  Sandbox::Write(sb.C("d/NAME"), "upper");
  Remember();
  const std::string first = platform::FindFirst("C:\\d\\Name");
  ASSERT_TRUE(first == "name" || first == "NAME") << first;
  platform::Remove("C:\\d\\" + first);
  EXPECT_EQ(platform::FindFirst("C:\\d\\Name"), first == "name" ? "NAME" : "name");
}

TEST_F(FolderNamesTest, MoreFoldersThanTheMemoHolds) {
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 20; ++i) {
      const std::string folder = "f" + std::to_string(i);
      if (round == 0) {
        std::filesystem::create_directories(sb.C(folder));
        Sandbox::Write(sb.C(folder + "/File" + std::to_string(i)), "x");
      }
      EXPECT_EQ(platform::FindFirst("C:\\" + folder + "\\FILE" + std::to_string(i)), "File" + std::to_string(i));
      EXPECT_EQ(platform::FindFirst("C:\\" + folder + "\\NOT-THERE"), "");
    }
}

// The real path of a file, and of a name that does not exist yet, under
// every spelling; a folder that is replaced by a link (or moved) is seen at
// once, although folders' real paths are remembered.
TEST_F(PlatformTest, RealPathsUnderEverySpellingOnLinux) {
  std::filesystem::create_directories(sb.C("Data/Sub"));
  Sandbox::Write(sb.C("Data/Sub/db"), "k=v\r\n");
  const std::string real_sub = std::filesystem::canonical(sb.C("Data/Sub")).string();
  struct Case {
    const char* path;
    const char* rest;  // after the real path of C:\Data\Sub
  };
  const Case cases[] = {
      {"C:\\Data\\Sub\\db", "/db"},   {"c:\\DATA\\sub\\DB", "/db"}, {"C:/Data//Sub/./db", "/db"},
      {"C:\\Data\\Sub\\new", "/new"}, {"C:\\DATA\\SUB\\new", "/new"}, {"C:\\Data\\x\\..\\Sub\\db", "/db"},
      {"\\\\?\\C:\\Data\\Sub\\db", "/db"},
  };
  for (int round = 0; round < 2; ++round)  // the second from what is remembered
    for (const Case& c : cases) EXPECT_EQ(platform::RealPath(c.path), real_sub + c.rest) << c.path;

  // The folder moves away and a link takes its name: the link's target.
  std::filesystem::rename(sb.C("Data/Sub"), sb.C("Moved"));
  std::filesystem::create_directory_symlink(sb.C("Moved"), sb.C("Data/Sub"));
  const std::string real_moved = std::filesystem::canonical(sb.C("Moved")).string();
  EXPECT_EQ(platform::RealPath("C:\\Data\\Sub\\db"), real_moved + "/db");
  EXPECT_EQ(platform::RealPath("C:\\Data\\Sub\\new"), real_moved + "/new");
  // A link at the last part leads to its target, existing or not.
  std::filesystem::create_symlink(sb.C("Moved/db"), sb.C("link"));
  EXPECT_EQ(platform::RealPath("C:\\link"), real_moved + "/db");
  EXPECT_THROW(platform::RealPath("C:\\Nowhere\\db"), platform::Error);
}

TEST_F(PlatformTest, HiddenFilesAreDotFilesOnLinux) {
  Sandbox::Write(sb.File(".hidden"), "x");
  EXPECT_EQ(platform::FindFirst(sb.Path(".hidden")), "");
  EXPECT_TRUE(platform::Stat(sb.Path(".hidden")).hidden);
  EXPECT_TRUE(platform::List(sb.Path("*")).empty());
}

TEST_F(PlatformTest, PosixPathsAndTempOnLinux) {
  Sandbox::Write(sb.root() / "plain", "x");
  EXPECT_EQ(platform::FindFirst((sb.root() / "plain").string()), "plain");
  std::string backslashed = (sb.root() / "plain").string();
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  EXPECT_EQ(platform::FindFirst(backslashed), "plain");
  const platform::Vfs& native = platform::NativeVfs();
  const char* saved = std::getenv("TEMP");
  std::string keep = saved ? saved : "";
  unsetenv("TEMP");
  setenv("TMPDIR", "/var/tmp-x", 1);
  EXPECT_EQ(native.getenv("TEMP").value_or(""), "/var/tmp-x");
  unsetenv("TMPDIR");
  EXPECT_EQ(native.getenv("TEMP").value_or(""), "/tmp");
  if (saved) setenv("TEMP", keep.c_str(), 1);
  EXPECT_FALSE(native.getenv("TMP_SURELY_NOT_SET_ANYWHERE").has_value());
}
#endif

}  // namespace
