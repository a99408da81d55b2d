// The installer's file copy on real files: links and FIFOs at either end,
// sparse sources, interrupted and abandoned copies, and the checksum.
#include "installer/core/copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/sandbox.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// The names in `folder`, to see that no temporary file stays behind.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (!oxu_test::Sandbox::IsWriteLock(e.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CopyTest : public ::testing::Test {
 protected:
  CopyTest() {
    fs::create_directories(sb.C("src"));
    fs::create_directories(sb.C("OXU"));
    oxu_test::Sandbox::Write(sb.C("src/a.bin"), source_bytes);
    oxu_test::Sandbox::Write(sb.C("outside.txt"), "outside");
  }
  oxu_test::Sandbox sb;
  const std::string source_bytes = "the new content";
};

TEST(Crc32c, KnownValues) {
  EXPECT_EQ(installer::Crc32c(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(installer::Crc32c(0, "", 0), 0u);
  // Continued in pieces of every length it gives the same value.
  const std::string text(100, 'x');
  for (std::size_t cut = 0; cut <= text.size(); cut += 7)
    EXPECT_EQ(installer::Crc32c(installer::Crc32c(0, text.data(), cut), text.data() + cut, text.size() - cut),
              installer::Crc32c(0, text.data(), text.size()));
  EXPECT_EQ(installer::CrcText(0xE3069283u), "E3069283");
  EXPECT_EQ(installer::ParseCrc("e3069283"), 0xE3069283u);
  EXPECT_EQ(installer::ParseCrc("E306928"), std::nullopt);
  EXPECT_EQ(installer::ParseCrc("E306928G"), std::nullopt);
}

TEST_F(CopyTest, CopiesAndReportsLengthAndChecksum) {
  oxu_test::Sandbox::Write(sb.C("OXU/a.bin"), "an older and longer content");
  const auto copied = installer::CopyVerified("C:\\src\\a.bin", "C:\\OXU\\a.bin");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->bytes, source_bytes.size());
  EXPECT_EQ(copied->crc, installer::Crc32c(0, source_bytes.data(), source_bytes.size()));
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("OXU/a.bin")), source_bytes);
  EXPECT_EQ(Names(sb.C("OXU")), std::vector<std::string>{"a.bin"});
  const installer::CopiedFile sum = installer::ChecksumFile("C:\\OXU\\a.bin");
  EXPECT_EQ(sum.bytes, copied->bytes);
  EXPECT_EQ(sum.crc, copied->crc);
}

TEST_F(CopyTest, MissingSourceOrFolderFailsNamingTheFile) {
  try {
    installer::CopyVerified("C:\\src\\none.bin", "C:\\OXU\\a.bin");
    FAIL() << "copied a missing file";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.path(), "C:\\src\\none.bin");
  }
  try {
    installer::CopyVerified("C:\\src\\a.bin", "C:\\OXU\\Nowhere\\a.bin");
    FAIL() << "copied into a missing folder";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.path(), "C:\\OXU\\Nowhere\\a.bin");  // the target, not the temporary name
  }
  EXPECT_TRUE(Names(sb.C("OXU")).empty());
}

#ifndef _WIN32
enum class AtTarget { SymbolicLink, HardLink, DanglingLink, Fifo };

class ReplacesTarget : public CopyTest, public ::testing::WithParamInterface<AtTarget> {};

// A copy replaces the target's directory entry: whatever a link at the
// target reaches stays as it was, and a FIFO there makes no copy wait.
TEST_P(ReplacesTarget, NeverWritesThroughIt) {
  const fs::path target = sb.C("OXU/a.bin"), outside = sb.C("outside.txt");
  switch (GetParam()) {
    case AtTarget::SymbolicLink: fs::create_symlink(outside, target); break;
    case AtTarget::HardLink: fs::create_hard_link(outside, target); break;
    case AtTarget::DanglingLink: fs::create_symlink(sb.C("created-outside.txt"), target); break;
    case AtTarget::Fifo: ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0); break;
  }
  ASSERT_TRUE(installer::CopyVerified("C:\\src\\a.bin", "C:\\OXU\\a.bin"));

  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(oxu_test::Sandbox::Read(target), source_bytes);
  EXPECT_EQ(oxu_test::Sandbox::Read(outside), "outside");
  EXPECT_FALSE(fs::exists(sb.C("created-outside.txt")));
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
  EXPECT_EQ(Names(sb.C("OXU")), std::vector<std::string>{"a.bin"});
}

INSTANTIATE_TEST_SUITE_P(Copy, ReplacesTarget,
                         ::testing::Values(AtTarget::SymbolicLink, AtTarget::HardLink, AtTarget::DanglingLink,
                                           AtTarget::Fifo));

// A FIFO or a folder as the source fails at once, without waiting for a writer.
TEST_F(CopyTest, OnlyOrdinaryFilesAreCopied) {
  ASSERT_EQ(::mkfifo(sb.C("src/pipe.bin").c_str(), 0666), 0);
  fs::create_directories(sb.C("src/folder.bin"));
  oxu_test::Sandbox::Write(sb.C("OXU/pipe.bin"), "old");
  for (const char* name : {"pipe.bin", "folder.bin"}) {
    SCOPED_TRACE(name);
    try {
      installer::CopyVerified(std::string("C:\\src\\") + name, "C:\\OXU\\pipe.bin");
      FAIL() << "copied";
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.reason(), "not a regular file");
      EXPECT_EQ(e.path(), std::string("C:\\src\\") + name);
    }
  }
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("OXU/pipe.bin")), "old");
  EXPECT_EQ(Names(sb.C("OXU")), std::vector<std::string>{"pipe.bin"});
}

// A folder link inside the destination is the administrator's choice: followed.
TEST_F(CopyTest, FolderLinkInTheDestinationIsFollowed) {
  fs::create_directories(sb.C("elsewhere"));
  fs::create_directory_symlink(sb.C("elsewhere"), sb.C("OXU/Core"));
  ASSERT_TRUE(installer::CopyVerified("C:\\src\\a.bin", "C:\\OXU\\Core\\a.bin"));
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("elsewhere/a.bin")), source_bytes);
}

// Holes stay holes: a sparse source of 300 MB with two small pieces of data
// takes a few blocks as a copy, and reads back the same.
TEST_F(CopyTest, SparseSourceStaysSparse) {
  const fs::path source = sb.C("src/sparse.bin");
  const std::uint64_t size = 300ull << 20;
  {
    platform::FileGuard f(platform::Open("C:\\src\\sparse.bin", platform::OpenMode::Truncate));
    platform::WriteAt(f.get(), 5 << 20, "data in the middle");
    const std::string_view tail = "data at the end";
    platform::WriteAt(f.get(), size - tail.size(), tail);
  }
  struct stat st;
  ASSERT_EQ(::stat(source.c_str(), &st), 0);
  if (st.st_blocks * 512 > (8 << 20)) GTEST_SKIP() << "this file system keeps no holes";

  const auto copied = installer::CopyVerified("C:\\src\\sparse.bin", "C:\\OXU\\sparse.bin");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->bytes, size);
  ASSERT_EQ(::stat(sb.C("OXU/sparse.bin").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  EXPECT_LT(st.st_blocks * 512, 8 << 20) << "allocated bytes";
  EXPECT_EQ(installer::ChecksumFile("C:\\OXU\\sparse.bin").crc, installer::ChecksumFile("C:\\src\\sparse.bin").crc);
}

// A sparse source ending in a hole keeps its length.
TEST_F(CopyTest, TrailingHoleKeepsTheLength) {
  {
    platform::FileGuard f(platform::Open("C:\\src\\tail.bin", platform::OpenMode::Truncate));
    platform::WriteAt(f.get(), 0, "head");
    platform::WriteAt(f.get(), (3 << 20) - 1, std::string_view("\0", 1));
  }
  ASSERT_TRUE(installer::CopyVerified("C:\\src\\tail.bin", "C:\\OXU\\tail.bin"));
  EXPECT_EQ(fs::file_size(sb.C("OXU/tail.bin")), 3u << 20);
  EXPECT_EQ(installer::ChecksumFile("C:\\OXU\\tail.bin").crc, installer::ChecksumFile("C:\\src\\tail.bin").crc);
}
#endif

// Several chunks: the front end's events run between them, and a front end
// that goes away abandons the copy, leaving the old target.
TEST_F(CopyTest, EventsRunBetweenChunksAndStoppingLeavesTheTarget) {
  std::string big(5 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  oxu_test::Sandbox::Write(sb.C("src/big.bin"), big);
  oxu_test::Sandbox::Write(sb.C("OXU/big.bin"), "old");

  int calls = 0;
  ASSERT_TRUE(installer::CopyVerified("C:\\src\\big.bin", "C:\\OXU\\big.bin", [&] { return ++calls > 0; }));
  EXPECT_GE(calls, 4);
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("OXU/big.bin")), big);

  oxu_test::Sandbox::Write(sb.C("OXU/big.bin"), "old");
  calls = 0;
  EXPECT_FALSE(installer::CopyVerified("C:\\src\\big.bin", "C:\\OXU\\big.bin", [&] { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("OXU/big.bin")), "old");
  EXPECT_EQ(Names(sb.C("OXU")), std::vector<std::string>{"big.bin"});
}

// A copy that fails half-way (a full disk) leaves the old target under its
// name and no temporary file.
TEST_F(CopyTest, InterruptedCopyLeavesNoHalfFile) {
  std::string big(20 << 20, 'y');  // more than two calls of a copy inside the system
  oxu_test::Sandbox::Write(sb.C("src/big.bin"), big);
  oxu_test::Sandbox::Write(sb.C("OXU/big.bin"), "old");
  int writes = 0;
  sb.platform().FailHalfWay();
  // A large copy goes inside the system where it can, else by writes: the
  // second of either fails.
  sb.platform().before_call = [&](const char* what) {
    if ((std::string(what) == "write_at" || std::string(what) == "copy_range") && ++writes == 2)
      throw platform::Error(platform::ErrorKind::Other, "write", "C:\\OXU\\.tmp", "No space left on device");
  };
  try {
    installer::CopyVerified("C:\\src\\big.bin", "C:\\OXU\\big.bin");
    FAIL() << "copied";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.path(), "C:\\OXU\\big.bin");
    EXPECT_EQ(e.reason(), "No space left on device");
  }
  sb.platform().before_call = nullptr;
  EXPECT_EQ(oxu_test::Sandbox::Read(sb.C("OXU/big.bin")), "old");
  EXPECT_EQ(Names(sb.C("OXU")), std::vector<std::string>{"big.bin"});
}

}  // namespace
