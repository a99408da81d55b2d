// A file in use at a repair (a running program holds it open): its
// verified copy waits beside it and takes its place at the next restart of
// the system. Under Wine the restart is `wineboot -r`, which carries out the
// renames the system was asked for; these tests run alone, as it restarts
// the prefix's programs.
#ifdef _WIN32

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>

#include "databank/databank.h"
#include "installer/core/copy.h"
#include "installer/core/record.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

// A program holding a file open without delete sharing (tests/windows/
// hold_open.cpp) until it is released.
class HeldOpen {
 public:
  // Starts the holding program with its input read from one pipe and its output written to
  // another; this object keeps the other end of each pipe. The constructor then blocks until the
  // program's first line has been read into said_.
  explicit HeldOpen(const fs::path& file) {
    // Pipe handles are made inheritable so the child gets its ends; the ends kept here are marked
    // non-inheritable right after each CreatePipe, so the child holds no copy of them.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    ::CreatePipe(&in_read, &in_write_, &inherit, 0);
    ::SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    ::CreatePipe(&out_read_, &out_write, &inherit, 0);
    ::SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in_read;
    start.hStdOutput = out_write;
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // Both paths are quoted so spaces survive parsing; command.data() is passed because
    // CreateProcessW may write into the buffer.
    std::wstring command = L"\"" + fs::path(OXU_HOLD_OPEN).wstring() + L"\" \"" + file.wstring() + L"\"";
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                                &process_) != 0;
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    // This side's copies of the child's pipe ends were closed above, so if the child exits before
    // writing a newline, ReadFile fails and the loop below ends instead of waiting.
    if (!started_) return;
    char c;
    DWORD got = 0;
    while (::ReadFile(out_read_, &c, 1, &got, nullptr) && got == 1 && c != '\n') said_ += c;
  }
  ~HeldOpen() { Release(); }
  // A prefix test: true only when the first line starts with "open", e.g. "open
  // C:\OXU\Core\lib.dll", not "error ...".
  bool holding() const { return started_ && said_.rfind("open", 0) == 0; }
  const std::string& said() const { return said_; }
  // The newline written to the child's input lets it let go; waits up to 20 s, then closes every
  // handle. Clearing started_ makes a second call (the destructor after an explicit Release) do
  // nothing.
  void Release() {
    if (!started_) return;
    DWORD written = 0;
    ::WriteFile(in_write_, "\n", 1, &written, nullptr);
    ::WaitForSingleObject(process_.hProcess, 20000);
    ::CloseHandle(process_.hProcess);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(in_write_);
    ::CloseHandle(out_read_);
    started_ = false;
  }

 private:
  HANDLE in_write_ = nullptr, out_read_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  std::string said_;
};

// Restarts the Wine prefix: the renames put off to the restart are done.
void Restart() {
  // A writable array, as CreateProcessW requires for its command line.
  wchar_t command[] = L"C:\\windows\\system32\\wineboot.exe -r";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process))
      << ::GetLastError();
  // Up to two minutes for the prefix restart to finish.
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
}

// Full paths of the copies waiting beside their files (names starting ".oxu-restart-"), in this
// folder only, not its subfolders.
Lines Waiting(const fs::path& folder) {
  Lines names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".oxu-restart-", 0) == 0) names.push_back(entry.path().string());
  return names;
}

class RestartTest : public RunTest {
 protected:
  void SetUp() override {
    // Restart runs wineboot, so without a Wine prefix these tests are skipped.
    if (!std::getenv("WINEPREFIX")) GTEST_SKIP() << "the restart here is Wine's (wineboot -r)";
  }
};

TEST_F(RestartTest, AFileInUseIsReplacedAtTheNextRestart) {
  // The first run installs "version 1"; the source then changes so the repair has a different
  // lib.dll to put in place.
  Add({{"Core.Component", "Install_path=\\Core", "File1=\\lib.dll", "File2=\\settings.dat"}});
  WriteFile(sb.C("src/lib.dll"), "version 1");
  WriteFile(sb.C("src/settings.dat"), "Key=1\r\n");
  MakeFolders({"OXU\\Core"});
  // The first run must end without problems for the second to be a repair of an installed
  // component.
  ASSERT_EQ(Describe(RunAll().problems), Lines{});
  WriteFile(sb.C("src/lib.dll"), "version 2");

  const fs::path target = sb.C("OXU/Core/lib.dll");
  {
    // The program holds lib.dll only inside these braces; leaving them releases it before Restart.
    HeldOpen program(target);
    ASSERT_TRUE(program.holding()) << program.said();
    const installer::RunResult repair = RunAll();
    EXPECT_EQ(Describe(repair.problems), Lines{});
    EXPECT_EQ(repair.at_restart, Lines{"C:\\OXU\\Core\\lib.dll"});
    EXPECT_EQ(installer::DescribeRestart(repair).size(), 2u);
    // While held, the target keeps its old content and the new one waits in the single copy beside
    // it.
    EXPECT_EQ(oxu_test::Sandbox::Read(target), "version 1");
    const Lines waiting = Waiting(target.parent_path());
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(oxu_test::Sandbox::Read(waiting[0]), "version 2");
    const std::string log = ReadEngineFile(repair.log_path);
    EXPECT_NE(log.find("the file is in use, the copy takes its place at the next restart"), std::string::npos) << log;
    // The record holds what the file will be.
    const auto record = installer::ReadRecord("C:\\OXU", "Core.Component");
    ASSERT_TRUE(record);
    // The CRC is of the 9 bytes "version 2", the content that arrives only at the restart.
    EXPECT_EQ(record->files[0].crc, installer::Crc32c(0, "version 2", 9));
  }
  Restart();
  EXPECT_EQ(oxu_test::Sandbox::Read(target), "version 2");
  EXPECT_EQ(Waiting(target.parent_path()), Lines{});
  // The file that took the target's place must not carry the hidden attribute.
  EXPECT_FALSE(::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // The engine reads and writes the installed files as any other databank.
  const std::string settings = "C:\\OXU\\Core\\settings.dat";
  EXPECT_EQ(databank::Query(settings, "Key"), "1");
  databank::Set(settings, "Key", "2");
  EXPECT_EQ(databank::Query(settings, "Key"), "2");
}

// oxu-install says so with the code that deployment tools read as "done,
// restart required".
TEST_F(RestartTest, OxuInstallExitsWith3010WhenAFileWaitsForTheRestart) {
  // oxu-install runs as a child process and must see the sandbox's drive C:.
  sb.ShareDrivesWithChildProcesses();
  const fs::path tool = sb.root() / "prog" / "oxu-install.exe";
  fs::copy_file(OXU_INSTALL_PATH, tool);
  oxu_test::Sandbox::Write("C:\\FileLoc", "Temporary path=" + sb.tmp() + "\r\n");
  WriteFile("C:\\src\\Core.Component", "Install_path=\\Core\r\nFile1=\\lib.dll\r\n");
  WriteFile("C:\\src\\lib.dll", "version 1");
  fs::create_directories("C:\\OXU\\Core");
  // Both output streams go to out.txt so failures show the tool's messages.
  const std::string command = "\"" + tool.string() + "\" --source C:\\src --destination C:\\OXU --all > \"" +
                              (sb.root() / "out.txt").string() + "\" 2>&1";
  // With nothing held, the first install exits with 0.
  ASSERT_EQ(oxu_test::Sandbox::RunCommand(command), 0) << oxu_test::Sandbox::Read(sb.root() / "out.txt");
  WriteFile("C:\\src\\lib.dll", "version 2");
  {
    HeldOpen program("C:\\OXU\\Core\\lib.dll");
    ASSERT_TRUE(program.holding()) << program.said();
    // The held lib.dll makes the repair end with 3010 instead of 0.
    EXPECT_EQ(oxu_test::Sandbox::RunCommand(command), 3010);
  }
  const std::string out = oxu_test::Sandbox::Read(sb.root() / "out.txt");
  EXPECT_NE(out.find("The installation ended without problems; a restart of the computer puts 1 file in place."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Restart the computer to finish the installation"), std::string::npos) << out;
  EXPECT_NE(out.find("C:\\OXU\\Core\\lib.dll"), std::string::npos) << out;
  Restart();
  EXPECT_EQ(oxu_test::Sandbox::Read("C:\\OXU\\Core\\lib.dll"), "version 2");
}

}  // namespace
}  // namespace core_test

#endif  // _WIN32
