// The databank tool, driven as a separate process the way scripts use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "tests/support/sandbox.h"

namespace {

using oxu_test::Sandbox;

// Exit status of one run of the tool, with its standard output and standard error read back from
// files and their carriage returns removed.
struct Result {
  int status;
  std::string out, err;
};

class ToolTest : public ::testing::Test {
 protected:
  // The share call comes first, so that C() and the FileLoc written below name the drive the child
  // process sees.
  void SetUp() override {
    sb.ShareDrivesWithChildProcesses();  // the tool sees the test's C:
    // A copy of the tool in the sandbox: its I/O log goes beside it.
    tool = sb.root() / "prog" / std::filesystem::path(OXU_TOOL_PATH).filename();
    std::filesystem::copy_file(OXU_TOOL_PATH, tool);
    Sandbox::Write(sb.C("FileLoc"), "Temporary path=" + sb.tmp() + "\r\n");
  }

  // Input, output and errors all go through files in the sandbox root, so one Run overwrites the
  // files of the one before. Stripping '\r' lets the expected texts use "\n" on every platform.
  Result Run(std::string args, const std::string& input = "") {
#ifdef _WIN32
    // The arguments are written for a POSIX shell; cmd takes "\\" as it is.
    for (std::size_t at = args.find("\\\\"); at != std::string::npos; at = args.find("\\\\", at + 1)) args.erase(at, 1);
#endif
    const auto in = sb.root() / "stdin.txt", out = sb.root() / "stdout.txt", err = sb.root() / "stderr.txt";
    Sandbox::Write(in, input);
    std::string command = "\"" + tool.string() + "\" " + args + " < \"" + in.string() + "\" > \"" + out.string() +
                          "\" 2> \"" + err.string() + "\"";
    int status = Sandbox::RunCommand(command);
    auto strip = [](std::string s) {
      std::string t;
      for (char c : s)
        if (c != '\r') t += c;
      return t;
    };
    return {status, strip(Sandbox::Read(out)), strip(Sandbox::Read(err))};
  }

  Sandbox sb;
  std::filesystem::path tool;
};

TEST_F(ToolTest, SingleCommands) {
  struct Case {
    const char* args;
    int status;
    const char* out;
  };
  // Each case is a new process, so state passes only through the databank file: the query after
  // set finds "1" although it asks for "alpha", and after remove-entry the same query prints an
  // empty line. "\\\\" in the source is two backslashes, which the POSIX shell turns into one:
  // C:\db.
  const Case cases[] = {
      {"set C:\\\\db Alpha 1", 0, "ok\n"},
      {"query C:\\\\db alpha", 0, "1\n"},
      {"query C:\\\\db missing", 0, "\n"},
      {"remove-entry C:\\\\db Alpha", 0, "ok\n"},
      {"query C:\\\\db Alpha", 0, "\n"},
      {"resolve C:\\\\db", 0, "C:\\db\n"},
      {"entry-value \"a = b = c\"", 0, "b = c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ToolTest, BatchKeepsStateAndGoesOnAfterAFailure) {
  // Batch lines come from standard input, not through the shell, so their backslashes are single
  // and tabs separate the arguments.
  const std::string batch =
      "set\tC:\\db\tk\tv\n"
      "cache-off\tmaybe\n"
      "query\tC:\\db\tk\n"
      "set\tC:\\db\tbad=key\tv\n"
      "run-path\tC:\\elsewhere\n"
      "resolve\tdb2\n"
      "set\tC:\\db\t\tv\n"  // an empty argument is an empty text: a blank key writes nothing
      "temp-dir\n";
  // Two lines fail, so the status is 1, yet every one of the 8 lines still gets exactly one output
  // line.
  Result r = Run("--log --batch", batch);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  // Splits on '\n'; any text after the last newline is not counted.
  for (std::size_t pos = 0, end; (end = r.out.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(r.out.substr(pos, end - pos));
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "ok");
  EXPECT_EQ(lines[1].rfind("error: ", 0), 0u);
  EXPECT_EQ(lines[2], "v");
  EXPECT_EQ(lines[3].rfind("error: ", 0), 0u);
  EXPECT_NE(lines[3].find("C:\\db"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "ok");
  // run-path sets the folder that relative names resolve against: "db2" becomes C:\elsewhere\db2.
  EXPECT_EQ(lines[5], "C:\\elsewhere\\db2");
  EXPECT_NE(lines[6].find("error: nothing written"), std::string::npos) << lines[6];
  EXPECT_EQ(lines[7], sb.tmp());
  // The query was answered from the write cache: the batch is one process.
  std::string log = Sandbox::Read(sb.root() / "prog" / "Database_IO.log");
  // This log line exists only when the query is served from data the set left in the same process.
  EXPECT_NE(log.find("Database C:\\db Query [k] ==>> DeCached from write cache [v]"), std::string::npos) << log;
}

// Status 2 marks bad usage, apart from the 1 of a failed operation; the absence of "terminate" in
// standard error shows that no uncaught exception ended the tool.
TEST_F(ToolTest, BadUsage) {
  const char* cases[] = {"", "no-such-command", "query onlyone", "set a b c d", "--bogus query a b",
                         "--batch extra", "--log"};
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find("terminate"), std::string::npos);
  }
}

TEST_F(ToolTest, FailureIsReportedWithItsCause) {
  std::filesystem::create_directories(sb.C("folder"));
  // C:\folder exists but missing does not, so the set fails, and its message must name the path in
  // its drive form.
  Result r = Run("set C:\\\\folder\\\\missing\\\\db k v");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("C:\\folder\\missing\\db"), std::string::npos) << r.err;
}

TEST_F(ToolTest, SetThatWritesNothingFails) {
  // The engine returns quietly; a script must still learn that its value
  // was not written.
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"set \" \" k v", "databank name is blank"},
      {"set C:\\\\db \"  \" v", "key is blank"},
      {"set C:\\\\folder\\\\ k v", "names a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Unlike the blank key above, a blank value removes the key, which counts as a write and gives
  // status 0.
  EXPECT_EQ(Run("set C:\\\\db k \" \"").status, 0);  // a blank value removes the key: that is a write
}

#ifndef _WIN32
// Every write to /dev/full fails, so the answer cannot reach standard output; both the single
// command and the batch must notice this and exit with 1. in.txt is written before each run, and
// only --batch reads it.
TEST_F(ToolTest, AnswerThatCannotBeWrittenFails) {
  Sandbox::Write(sb.C("db"), "k=v\r\n");
  for (const char* args : {"query C:\\\\db k", "--batch"}) {
    SCOPED_TRACE(args);
    const std::string command = "\"" + tool.string() + "\" " + args + " > /dev/full 2> \"" +
                                (sb.root() / "err.txt").string() + "\" < \"" + (sb.root() / "in.txt").string() + "\"";
    Sandbox::Write(sb.root() / "in.txt", "query\tC:\\db\tk\n");
    EXPECT_EQ(Sandbox::RunCommand(command), 1);
    EXPECT_NE(Sandbox::Read(sb.root() / "err.txt").find("standard output"), std::string::npos);
  }
}
#endif

TEST_F(ToolTest, HelpListsEveryCommand) {
  Result r = Run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* command : {"query", "set", "remove-entry", "resolve", "run-path", "temp-dir", "cache-off",
                              "write-cache-off", "allocate-swap", "start-io-log", "--batch", "--log-preserve"})
    EXPECT_NE(r.out.find(command), std::string::npos) << command;
}

TEST_F(ToolTest, LogOptions) {
  // --log-preserve moves the earlier log to Database_IO.log.x before the run writes a new one, and
  // a query of a missing databank is still logged.
  Sandbox::Write(sb.root() / "prog" / "Database_IO.log", "older\r\n");
  EXPECT_EQ(Run("--log-preserve query C:\\\\db k").status, 0);
  EXPECT_EQ(Sandbox::Read(sb.root() / "prog" / "Database_IO.log.x"), "older\r\n");
  std::string log = Sandbox::Read(sb.root() / "prog" / "Database_IO.log");
  EXPECT_NE(log.find("| Database C:\\db serial  Query [k] ==>> DATABANK NOT FOUND!!\r\n"), std::string::npos) << log;
}

}  // namespace
