// Paths compared as Windows tells them apart: one table of spellings of one
// place, one of near misses.
#include <gtest/gtest.h>

#include "installer/core/paths.h"

namespace {

struct Pair {
  const char* a;
  const char* b;
};

TEST(SamePath, SpellingsOfOnePlace) {
  const Pair same[] = {
      {"C:\\OXU", "C:\\OXU"},
      {"C:\\OXU", "c:\\oxu"},
      {"C:\\OXU", "C:\\OXU\\"},  // as cmd completes a folder
      {"C:\\OXU", "C:/OXU"},
      {"C:\\OXU", "C:\\\\OXU\\\\"},
      {"C:\\OXU", "C:\\.\\OXU\\."},
      {"C:\\OXU", "C:\\Windows\\..\\OXU"},
      {"C:\\OXU", "C:\\..\\..\\OXU"},  // ".." stays at the drive's root
      {"C:\\OXU", "\\\\?\\C:\\OXU"},
      {"C:\\OXU", "\\\\.\\C:\\OXU"},
      {"C:\\OXU", "C:\\OXU."},     // trailing dots and blanks are dropped
      {"C:\\OXU", "C:\\OXU . ."},
      {"C:\\OXU\\Core\\a.bin", "c:\\oxu\\core\\A.BIN"},
      {"C:\\OXU\\Core\\a.bin", "C:\\OXU\\Core.\\a.bin."},
      {"C:\\src\\\xE9.bin", "C:\\SRC\\\xC9.bin"},  // Windows-1252 letters
      {"\\\\server\\share\\x", "\\\\SERVER\\Share\\X"},
      {"\\\\server\\share\\x", "//server/share/x"},
      {"\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\server\\share\\x", "\\\\server\\share\\..\\x"},  // ".." stays at the share's root
      {"/home/u/x", "/home/u/x/"},
      {"relative\\x", "relative/x"},
  };
  for (const Pair& p : same) {
    EXPECT_TRUE(installer::SamePath(p.a, p.b)) << p.a << " vs " << p.b;
    EXPECT_EQ(installer::PathKey(p.a), installer::PathKey(p.b)) << p.a << " vs " << p.b;
  }
}

TEST(SamePath, NearMisses) {
  const Pair different[] = {
      {"C:\\OXU", "D:\\OXU"},
      {"C:\\OXU", "C:\\OXU2"},
      {"C:\\OXU", "C:OXU"},  // the drive's current folder, not its root
      {"C:\\OXU\\a.bin", "C:\\OXU\\a.bin2"},
      {"C:\\OXU\\a.bin", "C:\\OXU\\a.bi"},
      {"C:\\OXU\\a b", "C:\\OXU\\ab"},
      {"\\\\server\\share\\a", "\\server\\share\\a"},  // a network path is not a folder of the drive
      {"\\\\server\\share\\a", "\\\\server\\other\\a"},
      {"\\\\server\\share\\x", "\\\\server\\x"},  // ".." never leaves the share
      {"/home/u/link/../x", "/home/u/x"},         // POSIX paths follow links before ".."
      {"C:\\OXU", "\\\\?\\D:\\OXU"},
  };
  for (const Pair& p : different) EXPECT_FALSE(installer::SamePath(p.a, p.b)) << p.a << " vs " << p.b;
}

TEST(PathBelow, TheRestAsThePathSpellsIt) {
  struct Case {
    const char* folder;
    const char* path;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"C:\\OXU", "C:\\OXU\\Core\\a.bin", "\\Core\\a.bin"},
      {"c:/oxu/", "C:\\OXU\\Core\\a.bin", "\\Core\\a.bin"},
      {"\\\\?\\C:\\OXU", "C:\\OXU\\a.bin", "\\a.bin"},
      {"C:\\OXU.", "C:\\OXU\\a.bin", "\\a.bin"},
      {"C:\\", "C:\\a.bin", "\\a.bin"},
      {"\\\\server\\pc1", "\\\\SERVER\\PC1\\Core\\a.bin", "\\Core\\a.bin"},
      {"C:\\OXU", "C:\\OXU", std::nullopt},
      {"C:\\OXU", "C:\\OXU2\\a.bin", std::nullopt},
      {"C:\\OXU", "C:\\OXU\\..\\Windows\\a.bin", std::nullopt},
      {"C:\\OXU", "D:\\OXU\\a.bin", std::nullopt},
      {"C:\\OXU", "\\\\server\\OXU\\a.bin", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(installer::PathBelow(c.folder, c.path), c.rest) << c.folder << " | " << c.path;
}

TEST(JoinPath, OneSeparatorBetween) {
  EXPECT_EQ(installer::JoinPath("C:\\OXU", "a"), "C:\\OXU\\a");
  EXPECT_EQ(installer::JoinPath("C:\\OXU\\", "a"), "C:\\OXU\\a");
  EXPECT_EQ(installer::JoinPath("C:/OXU/", "a"), "C:/OXU/a");
  EXPECT_EQ(installer::JoinPath("", "a"), "a");
}

}  // namespace
