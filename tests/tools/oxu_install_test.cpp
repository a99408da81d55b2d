// oxu-install, driven as a separate process the way deployment scripts use
// it: the components it lists, what it installs and registers, its dry run
// and log, and its answers to bad input.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using oxu_test::Sandbox;
using Lines = std::vector<std::string>;

struct Result {
  int status;
  std::string out, err;
  Lines lines() const {
    Lines all;
    for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1)
      all.push_back(out.substr(pos, end - pos));
    return all;
  }
};

// Every regular file under `root`, as "relative/path=content", sorted; the
// installer's record of a destination (Installed.Components) and the
// engine's write locks left out.
Lines Tree(const fs::path& root) {
  Lines files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().filename() != "Installed.Components" &&
        !Sandbox::IsWriteLock(entry.path()))
      files.push_back(fs::relative(entry.path(), root).generic_string() + "=" + Sandbox::Read(entry.path()));
  std::sort(files.begin(), files.end());
  return files;
}

// Install source C:\src with A (two files, registered), B (one file) and
// C (its file missing); C:\OXU\A and C:\OXU\B exist; the locator names
// C:\FS.dat. The program's own folder holds one more descriptor, P.
class OxuInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.ShareDrivesWithChildProcesses();  // the program sees the test's C:
    tool = sb.root() / "prog" / fs::path(OXU_INSTALL_PATH).filename();
    fs::copy_file(OXU_INSTALL_PATH, tool);
    Sandbox::Write(sb.C("FileLoc"), "Temporary path=" + sb.tmp() + "\r\nOXUC_Function_Server_Databank=C:\\FS.dat\r\n");
    fs::create_directories(sb.C("src/Files"));
    fs::create_directories(sb.C("OXU/A"));
    fs::create_directories(sb.C("OXU/B"));
    Sandbox::Write(sb.C("src/A.Component"),
                   "Describtion=The A part\r\nInstall_path=\\A\r\nFile1=\\Files\\a1.bin\r\nFile2=\\Files\\a2.bin\r\n"
                   "Add_to_FS=yes\r\nOXU_title=Alpha\r\nInput_file=a.ini\r\n");
    Sandbox::Write(sb.C("src/b.Component"), "Describtion=The B part\r\nInstall_path=\\B\r\nFile1=\\Files\\b1.bin\r\n");
    Sandbox::Write(sb.C("src/C.Component"), "Install_path=\\B\r\nFile1=\\Files\\missing.bin\r\n");
    Sandbox::Write(sb.C("src/Files/a1.bin"), "a1");
    Sandbox::Write(sb.C("src/Files/a2.bin"), "a2 longer");
    Sandbox::Write(sb.C("src/Files/b1.bin"), "b1");
    Sandbox::Write(sb.root() / "prog" / "P.Component", "Describtion=In the program's folder\r\n");
  }

  Result Run(std::string args) {
#ifdef _WIN32
    // The arguments are written for a POSIX shell; cmd takes "\\" as it is.
    for (std::size_t at = args.find("\\\\"); at != std::string::npos; at = args.find("\\\\", at + 1)) args.erase(at, 1);
#endif
    const auto out = sb.root() / "stdout.txt", err = sb.root() / "stderr.txt";
    std::string command;
    command.append("\"").append(tool.string()).append("\" ").append(args);
    command.append(" > \"").append(out.string()).append("\" 2> \"").append(err.string()).append("\"");
    const int status = Sandbox::RunCommand(command);
    auto strip = [](const std::string& s) {
      std::string t;
      for (char c : s)
        if (c != '\r') t += c;
      return t;
    };
    return {status, strip(Sandbox::Read(out)), strip(Sandbox::Read(err))};
  }

  Lines FunctionServer() const {
    if (!fs::exists(sb.C("FS.dat"))) return {};
    Lines lines;
    const std::string text = Sandbox::Read(sb.C("FS.dat"));
    for (std::size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
      lines.push_back(text.substr(pos, end - pos));
    return lines;
  }

  Sandbox sb;
  fs::path tool;
};

TEST_F(OxuInstallTest, ListsComponentsWithTheirDescriptions) {
  Result r = Run("--list --source C:\\\\src");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines(), (Lines{"A.Component\tThe A part", "b.Component\tThe B part", "C.Component\t"}));
  // By default, the program's own folder.
  r = Run("--list");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines(), Lines{"P.Component\tIn the program's folder"});
}

TEST_F(OxuInstallTest, InstallsTheNamedComponentsAsTheWindowDoes) {
  for (const char* names : {"a B", "A.COMPONENT b.component", "b a a.Component"}) {
    SCOPED_TRACE(names);
    fs::remove(sb.C("FS.dat"));
    fs::remove_all(sb.C("OXU/A"));
    fs::remove_all(sb.C("OXU/B"));
    fs::create_directories(sb.C("OXU/A"));
    fs::create_directories(sb.C("OXU/B"));
    const Result r = Run(std::string("--source C:\\\\src ") + names);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"A/a1.bin=a1", "A/a2.bin=a2 longer", "B/b1.bin=b1"}));
    EXPECT_EQ(FunctionServer(), (Lines{"Name1=Alpha", "Input1=a.ini", "Enabled1=Yes"}));
    // Every caption a line with the progress before it, in the list's order,
    // then the path of the run's log, and last how the run ended.
    Lines lines = r.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "The installation ended without problems.");
    lines.pop_back();
    EXPECT_EQ(lines.back().rfind("Log: ", 0), 0u) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, (Lines{"[  0%] Install OXU; Innitalizing installation procedures",
                            "[  0%] Install OXU; Installing A.Component",
                            "[  0%] Install OXU; Copying file \\Files\\a1.bin",
                            "[  0%] Install OXU; Copying file \\Files\\a2.bin",
                            "[ 25%] Install OXU; Installing b.Component",
                            "[ 25%] Install OXU; Copying file \\Files\\b1.bin",
                            "[ 25%] Install OXU; Setting up A.Component",
                            "[ 25%] Install OXU; Merging A.Component with OXU",
                            "[ 50%] Install OXU; Setting up b.Component",
                            "[100%] Install OXU"}));
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);  // no control codes into a file
  }
}

TEST_F(OxuInstallTest, FailedStepsAreListedAndExitWithOne) {
  const Result r = Run("--source C:\\\\src --all --force");
  EXPECT_EQ(r.status, 1);
  Lines lines = r.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "The installation ended with 1 problem.");
  EXPECT_EQ(lines[lines.size() - 2].rfind("Log: ", 0), 0u) << lines[lines.size() - 2];
  EXPECT_EQ(lines[lines.size() - 3].rfind("C.Component: file \"\\Files\\missing.bin\" was not copied to "
                                          "\"C:\\OXU\\B\\missing.bin\": ",
                                          0),
            0u)
      << lines[lines.size() - 3];
  // Everything else was done.
  EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"A/a1.bin=a1", "A/a2.bin=a2 longer", "B/b1.bin=b1"}));
  EXPECT_EQ(FunctionServer().size(), 3u);
}

TEST_F(OxuInstallTest, BadInputStopsBeforeAnythingIsWritten) {
  struct Case {
    const char* args;
    const char* names;  // a part of the message: the argument or the file
  };
  const Case cases[] = {
      {"--source C:\\\\src A nope", "\"nope\""},
      {"--source C:\\\\src --all A", "--all"},
      {"--source C:\\\\src", "no component"},
      {"--list A", "--list"},
      {"--source C:\\\\src --bogus A", "--bogus"},
      {"--source C:\\\\nowhere A", "C:\\nowhere"},
      {"--source C:\\\\src --destination C:\\\\nowhere A", "C:\\nowhere"},
      {"--source C:\\\\src --log C:\\\\nowhere\\\\install.log A", "C:\\nowhere\\install.log"},
      {"--source", "--source"},
      {"--source C:\\\\src --source C:\\\\src A", "--source"},
      {"--source C:\\\\OXU --all", "C:\\OXU"},  // a folder without components
      {"", "usage"},
  };
  const Lines before = Tree(sb.root() / "drives");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
  }
  Lines after = Tree(sb.root() / "drives");
  EXPECT_EQ(after, before);
}

TEST_F(OxuInstallTest, DryRunShowsThePlanAndWritesNothing) {
  Sandbox::Write(sb.C("FS.dat"), "Name1=Old\r\n");
  Sandbox::Write(sb.C("FileLoc"), "OXUC_Function_Server_Databank=C:\\FS.dat\r\n");  // no temporary folder noted
  const Lines before = Tree(sb.root() / "drives");
  Result r = Run("--source C:\\\\src --all --dry-run");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Tree(sb.root() / "drives"), before);
  const Lines lines = r.lines();
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "copy C:\\src\\Files\\a1.bin -> C:\\OXU\\A\\a1.bin (2 bytes)");
  EXPECT_EQ(lines[1], "copy C:\\src\\Files\\a2.bin -> C:\\OXU\\A\\a2.bin (9 bytes)");
  EXPECT_EQ(lines[2], "copy C:\\src\\Files\\b1.bin -> C:\\OXU\\B\\b1.bin (2 bytes)");
  EXPECT_EQ(lines[3], "register A.Component in C:\\FS.dat as number 2 (Name2=Alpha, Input2=a.ini)");
  EXPECT_EQ(lines[4].rfind("would fail: C.Component: file \"\\Files\\missing.bin\" was not copied", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "Dry run: 3 copies, 1 registration, 1 step would fail.");

  r = Run("--source C:\\\\src A --dry-run");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.lines().back(), "Dry run: 2 copies, 1 registration, no step would fail.");
  EXPECT_EQ(Tree(sb.root() / "drives"), before);

  // A member an interrupted installation left half made: the plan foresees
  // what the run does, and completes it.
  Sandbox::Write(sb.C("FS.dat"), "Name1=Old\r\nName2=Alpha\r\n");
  r = Run("--source C:\\\\src A --dry-run");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.lines()[2],
            "complete the registration of A.Component in C:\\FS.dat as number 2, which an interrupted installation "
            "left unfinished (Input2=a.ini)");
}

TEST_F(OxuInstallTest, LogGetsTheSameLinesWithDateAndTime) {
  fs::create_directories(sb.C("logs"));
  const Result first = Run("--source C:\\\\src b --log C:\\\\logs\\\\install.log");
  const Result second = Run("--source C:\\\\src --log=C:\\\\logs\\\\install.log b");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  std::string log = Sandbox::Read(sb.C("logs/install.log"));
  Lines logged;
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");
  for (std::size_t pos = 0, end; (end = log.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    std::smatch m;
    const std::string line = log.substr(pos, end - pos);
    ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
    logged.push_back(m[1]);
  }
  Lines both = first.lines();
  for (const std::string& line : second.lines()) both.push_back(line);
  EXPECT_EQ(logged, both);  // appended, not replaced
}

// The check before the copies: what would fail stops the installation
// before anything is written, unless --force.
TEST_F(OxuInstallTest, CheckStopsTheInstallationUnlessForced) {
  const Result r = Run("--source C:\\\\src --all");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("would fail: C.Component: file \"\\Files\\missing.bin\" was not copied"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Nothing was installed"), std::string::npos) << r.out;
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
  EXPECT_EQ(FunctionServer(), Lines{});
  EXPECT_EQ(r.out.find("Copying file"), std::string::npos) << r.out;
}

TEST_F(OxuInstallTest, PrintsThePathOfItsLog) {
  const Result r = Run("--source C:\\\\src A");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.lines().size(), 2u);
  const std::string last = r.lines()[r.lines().size() - 2];
  ASSERT_EQ(last.rfind("Log: ", 0), 0u) << last;
  const std::string name = last.substr(last.find_last_of("\\/") + 1);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(OXU Install \d{4}-\d\d-\d\d \d\d-\d\d-\d\d(?: \(\d+\))?\.log)")))
      << name;
  const fs::path log = fs::path(sb.tmp()) / name;
  ASSERT_TRUE(fs::exists(log)) << log;
  EXPECT_NE(Sandbox::Read(log).find("Copied C:\\src\\Files\\a1.bin to C:\\OXU\\A\\a1.bin (2 bytes, CRC-32C "),
            std::string::npos);
}

// Installed twice, uninstalled by the record: unchanged files go, a changed
// one stays and is listed, the registration goes; a dry run changes nothing.
TEST_F(OxuInstallTest, UninstallRemovesWhatItsInstallationCopied) {
  Sandbox::Write(sb.C("FS.dat"), "Name1=Old\r\nInput1=old.ini\r\nEnabled1=Yes\r\n");
  ASSERT_EQ(Run("--source C:\\\\src A b").status, 0);
  ASSERT_EQ(Run("--source C:\\\\src A b").status, 0);  // a repair adds nothing
  EXPECT_EQ(FunctionServer(), (Lines{"Name1=Old", "Input1=old.ini", "Enabled1=Yes", "Name2=Alpha", "Input2=a.ini",
                                     "Enabled2=Yes"}));
  Sandbox::Write(sb.C("OXU/A/a2.bin"), "edited");

  const Lines before = Tree(sb.root() / "drives");
  Result r = Run("--uninstall --dry-run A");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines(), (Lines{"A: would remove C:\\OXU\\A\\a1.bin",
                              "A: would remove its registration as 2 from C:\\FS.dat",
                              "A: kept C:\\OXU\\A\\a2.bin: it changed since it was installed"}));
  EXPECT_EQ(Tree(sb.root() / "drives"), before);

  r = Run("--uninstall A");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"A/a2.bin=edited", "B/b1.bin=b1"}));
  EXPECT_EQ(FunctionServer(), (Lines{"Name1=Old", "Input1=old.ini", "Enabled1=Yes"}));

  r = Run("--uninstall A");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not recorded as installed"), std::string::npos) << r.err;
}

TEST_F(OxuInstallTest, UninstallRefusesARecordEditedByHand) {
  ASSERT_EQ(Run("--source C:\\\\src b").status, 0);
  std::string record = Sandbox::Read(sb.C("OXU/Installed.Components"));
  record = std::regex_replace(record, std::regex("b\\.Component File1=\\S+ "), "b.Component File1=2 nonsense ");
  Sandbox::Write(sb.C("OXU/Installed.Components"), record);
  const Result r = Run("--uninstall b");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"b.Component File1\""), std::string::npos) << r.err;
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{"B/b1.bin=b1"});
}

TEST_F(OxuInstallTest, HelpNamesEveryOptionAndTheExitCodes) {
  const Result r = Run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--list", "--source", "--destination", "--all", "--log", "--dry-run", "--force", "--uninstall",
                           "--checksum", "--verify", "--report", "Exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// A repair leaves what is unchanged since it was copied and says how many
// files it left; --checksum goes by contents, so it finds a file edited by
// hand that kept its length and time.
TEST_F(OxuInstallTest, RepairLeavesUnchangedFilesAndSaysHowMany) {
  ASSERT_EQ(Run("--source C:\\src A b").status, 0);
  struct Case {
    const char* args;
    std::function<void()> before;
    const char* line;  // before "Log: ..."; "" for none
  };
  const Case cases[] = {
      {"--source C:\\src A b", [] {}, "3 files were unchanged since they were copied, and not copied again."},
      {"--source C:\\src --checksum A b", [] {}, "3 files were unchanged since they were copied, and not copied again."},
      {"--source C:\\src --checksum A b",
       [&] {
         const auto time = fs::last_write_time(sb.C("OXU/A/a2.bin"));
         Sandbox::Write(sb.C("OXU/A/a2.bin"), "A2 LONGER");
         fs::last_write_time(sb.C("OXU/A/a2.bin"), time);
       },
       "2 files were unchanged since they were copied, and not copied again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    c.before();
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Lines lines = r.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], c.line);
    EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"A/a1.bin=a1", "A/a2.bin=a2 longer", "B/b1.bin=b1"}));
  }
  EXPECT_EQ(Run("--uninstall --checksum A").status, 2);
  EXPECT_EQ(Run("--list --checksum").status, 2);
  EXPECT_EQ(Run("--verify --checksum").status, 2);
}

// --verify as the detection rule of distribution tools: 0 when the
// installation is as recorded, 1 when something is missing or changed (one
// line each, then the summary), 2 for bad usage or a record that cannot be
// used. It writes nothing.
TEST_F(OxuInstallTest, VerifyTellsWhetherTheInstallationIsIntact) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& c)> spoil;  // given the folder of drive C:
    const char* components;
    int status;
    Lines out;        // standard output, the summary last
    const char* err;  // a part of standard error ("" for none)
  };
  const std::string damaged = "the record C:\\OXU\\Installed.Components is damaged: the entry \"b.Component File1\"";
  const Case cases[] = {
      {"intact", [](const fs::path&) {}, "", 0,
       {"The installation is intact: 3 files and 1 registration of 2 components, as recorded."}, ""},
      {"a file missing", [](const fs::path& c) { fs::remove(c / "OXU/A/a1.bin"); }, "", 1,
       {"A.Component: file \"C:\\OXU\\A\\a1.bin\" is missing",
        "The installation is not intact: 1 file missing (checked: 3 files and 1 registration of 2 components)."},
       ""},
      // CRC-32C of "B1" and "b1".
      {"a file changed", [](const fs::path& c) { Sandbox::Write(c / "OXU/B/b1.bin", "B1"); }, "b", 1,
       {"b.Component: file \"C:\\OXU\\B\\b1.bin\" changed: its CRC-32C is EBBB4B8A, the record says 9430A888",
        "The installation is not intact: 1 file changed (checked: 1 file and 0 registrations of 1 component)."},
       ""},
      {"a registration changed",
       [](const fs::path& c) { Sandbox::Write(c / "FS.dat", "Name1=Alpha\r\nInput1=other.ini\r\nEnabled1=Yes\r\n"); },
       "A", 1,
       {"A.Component: its registration \"Alpha\" in \"C:\\FS.dat\" changed: Input1 is \"other.ini\", the record "
        "says \"a.ini\"",
        "The installation is not intact: 1 registration changed (checked: 2 files and 1 registration of 1 "
        "component)."},
       ""},
      {"a registration missing", [](const fs::path& c) { Sandbox::Write(c / "FS.dat", "Name1=Other\r\n"); }, "", 1,
       {"A.Component: its registration \"Alpha\" is missing from \"C:\\FS.dat\"",
        "The installation is not intact: 1 registration missing (checked: 3 files and 1 registration of 2 "
        "components)."},
       ""},
      {"a component not installed", [](const fs::path&) {}, "A C", 1,
       {"C: is not recorded as installed in \"C:\\OXU\\Installed.Components\"",
        "The installation is not intact: 1 component not recorded (checked: 2 files and 1 registration of 1 "
        "component)."},
       ""},
      {"a damaged record",
       [](const fs::path& c) {
         const fs::path record = c / "OXU/Installed.Components";
         Sandbox::Write(record, std::regex_replace(Sandbox::Read(record), std::regex("b\\.Component File1=\\S+ "),
                                                   "b.Component File1=2 nonsense "));
       },
       "", 2,
       {"The installation is not intact: 1 component with a damaged record (checked: 2 files and 1 registration of "
        "1 component)."},
       damaged.c_str()},
      {"bad usage", [](const fs::path&) {}, "--source C:\\\\src", 2, {}, "--verify takes --destination"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(sb.C("FS.dat"));
    fs::remove(sb.C("OXU/Installed.Components"));
    ASSERT_EQ(Run("--source C:\\\\src A b").status, 0);
    c.spoil(sb.C());
    const Lines before = Tree(sb.root() / "drives");
    const std::string record = Sandbox::Read(sb.C("OXU/Installed.Components"));
    const Result r = Run(std::string("--verify ") + c.components);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.lines(), c.out);
    if (*c.err)
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
    EXPECT_EQ(Tree(sb.root() / "drives"), before);
    EXPECT_EQ(Sandbox::Read(sb.C("OXU/Installed.Components")), record);
  }
  // A PC where nothing was installed is not intact.
  fs::remove(sb.C("OXU/Installed.Components"));
  const Result none = Run("--verify");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.lines(), Lines{"Nothing is recorded as installed in C:\\OXU\\Installed.Components."});
}

// The JSON report of each kind of run, read back field by field: the frame,
// each component's files and registration, every problem as the run's data.
TEST_F(OxuInstallTest, ReportOfEveryRun) {
  const fs::path report = sb.root() / "report.json";
  const std::string to = " --report \"" + report.string() + "\"";
  const auto read = [&] { return nlohmann::json::parse(Sandbox::Read(report)); };
  const std::string version = Run("--version").out.substr(std::string("oxu-install ").size());

  // An installation with a failed copy.
  Result r = Run("--source C:\\\\src --all --force" + to);
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  nlohmann::json j = read();
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["program"], "oxu-install");
  EXPECT_EQ(j["version"].get<std::string>() + "\n", version);
  EXPECT_EQ(j["command"], "install");
  EXPECT_EQ(j["dry_run"], false);
  EXPECT_EQ(j["arguments"], nlohmann::json({"--source", "C:\\src", "--all", "--force", "--report", report.string()}));
  EXPECT_EQ(j["source"], "C:\\src");
  EXPECT_EQ(j["destination"], "C:\\OXU");
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(j["start"].get<std::string>(), utc)) << j["start"];
  EXPECT_TRUE(std::regex_match(j["end"].get<std::string>(), utc)) << j["end"];
  EXPECT_LE(j["start"].get<std::string>(), j["end"].get<std::string>());
  EXPECT_EQ(j["exit_status"], 1);
  EXPECT_EQ(j["changed"], true);
  EXPECT_EQ(j["result"], r.lines().back());
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ("Log: " + j["log"].get<std::string>(), r.lines()[r.lines().size() - 2]);
  EXPECT_EQ(j["function_server"], "C:\\FS.dat");
  EXPECT_EQ(j["restart_required"], false);
  ASSERT_EQ(j["components"].size(), 3u);
  const nlohmann::json& a = j["components"][0];
  EXPECT_EQ(a["name"], "A.Component");
  EXPECT_EQ(a["outcome"], "installed");
  ASSERT_EQ(a["files"].size(), 2u);
  // The report's length and checksum are the record's.
  const std::string record = Sandbox::Read(sb.C("OXU/Installed.Components"));
  for (const nlohmann::json& f : a["files"]) {
    EXPECT_EQ(f["state"], "copied");
    const std::string entry = std::to_string(f["bytes"].get<int>()) + " " + f["crc"].get<std::string>() + " " +
                              f["target"].get<std::string>() + "\r\n";
    EXPECT_NE(record.find(entry), std::string::npos) << entry << record;
  }
  EXPECT_EQ(a["files"][1]["file"], "\\Files\\a2.bin");
  EXPECT_EQ(a["files"][1]["source"], "C:\\src\\Files\\a2.bin");
  EXPECT_EQ(a["files"][1]["target"], "C:\\OXU\\A\\a2.bin");
  EXPECT_EQ(a["files"][1]["bytes"], 9);
  EXPECT_EQ(a["registration"], nlohmann::json({{"state", "registered"}, {"databank", "C:\\FS.dat"}, {"number", 1},
                                               {"title", "Alpha"}, {"input", "a.ini"}, {"cause", nullptr}}));
  EXPECT_EQ(j["components"][1]["outcome"], "installed");
  EXPECT_TRUE(j["components"][1]["registration"].is_null());
  const nlohmann::json& c = j["components"][2];
  EXPECT_EQ(c["name"], "C.Component");
  EXPECT_EQ(c["outcome"], "incomplete");
  EXPECT_EQ(c["files"][0]["state"], "failed");
  ASSERT_EQ(j["problems"].size(), 1u);
  const nlohmann::json& p = j["problems"][0];
  EXPECT_EQ(p["kind"], "CopyFailed");
  EXPECT_EQ(p["component"], "C.Component");
  EXPECT_EQ(p["file"], "\\Files\\missing.bin");
  EXPECT_EQ(p["target"], "C:\\OXU\\B\\missing.bin");
  EXPECT_FALSE(p["cause"].get<std::string>().empty());
  EXPECT_EQ(p["text"], r.lines()[r.lines().size() - 3]);
  EXPECT_EQ(c["files"][0]["cause"], p["text"]);
  EXPECT_EQ(j["check_problems"].size(), 1u);

  // The same again is a repair: the registration stood.
  r = Run("--source C:\\\\src A" + to);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  j = read();
  EXPECT_EQ(j["command"], "repair");
  EXPECT_EQ(j["exit_status"], 0);
  EXPECT_EQ(j["components"][0]["registration"]["state"], "stood");
  EXPECT_TRUE(j["problems"].empty());

  // A dry run, a check, an uninstall.
  r = Run("--source C:\\\\src b --dry-run" + to);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  j = read();
  EXPECT_EQ(j["command"], "repair");
  EXPECT_EQ(j["dry_run"], true);
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["result"], "Dry run: 1 copy, 0 registrations, no step would fail.");
  EXPECT_EQ(j["components"][0]["files"][0]["target"], "C:\\OXU\\B\\b1.bin");

  r = Run("--verify A" + to);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  j = read();
  EXPECT_EQ(j["command"], "verify");
  EXPECT_TRUE(j["source"].is_null());
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["result"], r.lines().back());
  EXPECT_EQ(j["components"][0]["outcome"], "intact");
  EXPECT_EQ(j["components"][0]["registration"]["state"], "intact");

  r = Run("--uninstall A" + to);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  j = read();
  EXPECT_EQ(j["command"], "uninstall");
  EXPECT_EQ(j["changed"], true);
  EXPECT_EQ(j["components"][0]["outcome"], "uninstalled");
  EXPECT_EQ(j["components"][0]["files"][0]["state"], "removed");
  EXPECT_EQ(j["components"][0]["registration"]["state"], "removed");

  // Bad usage is reported too, once --report is read.
  r = Run(to.substr(1) + " --source C:\\\\src nope");
  EXPECT_EQ(r.status, 2);
  j = read();
  EXPECT_EQ(j["exit_status"], 2);
  EXPECT_EQ(j["changed"], false);
  EXPECT_TRUE(j["error"].get<std::string>().starts_with("unknown component \"nope\"")) << j["error"];
  EXPECT_TRUE(j["components"].empty());
}

// A report that could not be written is refused before anything is
// installed, and left as it is, also by a command line that is refused.
TEST_F(OxuInstallTest, ReportThatCannotBeWrittenIsRefusedAtOnce) {
  std::vector<fs::path> reports{sb.root() / "report.folder", sb.root() / "nowhere" / "report.json"};
  fs::create_directories(reports[0]);
#ifndef _WIN32
  reports.push_back(sb.root() / "report.fifo");
  ASSERT_EQ(::mkfifo(reports.back().c_str(), 0600), 0);
#endif
  for (const fs::path& report : reports) {
    for (const char* args : {"--source C:\\\\src A", "--source C:\\\\src --bogus A"}) {
      SCOPED_TRACE(report.string() + " " + args);
      const Result r = Run("--report \"" + report.string() + "\" " + args);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("--report: "), std::string::npos) << r.err;
      EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
    }
  }
  EXPECT_TRUE(fs::is_directory(reports[0]));
#ifndef _WIN32
  EXPECT_TRUE(fs::is_fifo(reports.back()));
#endif
}

// An install source and a destination on network shares: listed, planned,
// installed and uninstalled there, and the dry run agrees with the run.
TEST_F(OxuInstallTest, SourceAndDestinationOnShares) {
  if (!Sandbox::SharesPossible()) GTEST_SKIP() << "no network share can be made here";
  const Sandbox::Share source = sb.MakeShare("oxu"), destination = sb.MakeShare("pc1");
  fs::create_directories(source.native / "Files");
  fs::create_directories(destination.native / "A");
  fs::copy_file(sb.C("src/A.Component"), source.native / "A.Component");
  fs::copy_file(sb.C("src/Files/a1.bin"), source.native / "Files" / "a1.bin");
  fs::copy_file(sb.C("src/Files/a2.bin"), source.native / "Files" / "a2.bin");
  // Written for a POSIX shell: every "\" of the share's path doubled.
  const auto arg = [](const std::string& path) {
    std::string doubled;
    for (char c : path) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return doubled;
  };

  Result r = Run("--list --source " + arg(source.unc));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines(), Lines{"A.Component\tThe A part"});

  r = Run("--source " + arg(source.unc) + " --destination " + arg(destination.unc) + " --all --dry-run");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.lines().front(), "copy " + source.unc + "\\Files\\a1.bin -> " + destination.unc + "\\A\\a1.bin (2 bytes)");

  r = Run("--source " + arg(source.unc) + " --destination " + arg(destination.unc) + " --all");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Tree(destination.native), (Lines{"A/a1.bin=a1", "A/a2.bin=a2 longer"}));
  EXPECT_TRUE(fs::exists(destination.native / "Installed.Components"));
  EXPECT_EQ(FunctionServer(), (Lines{"Name1=Alpha", "Input1=a.ini", "Enabled1=Yes"}));

  r = Run("--uninstall --destination " + arg(destination.unc) + " A");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Tree(destination.native), Lines{});
  EXPECT_EQ(FunctionServer(), Lines{});
}

#ifdef _WIN32
// Runs one command line as cmd runs a program: CreateProcess with the line
// as it is (Windows' own parse of the program's name and its arguments),
// output to `out`; its exit status.
int RunLine(const std::string& line, const fs::path& out) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = ::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = start.hStdError = file;
  std::wstring command(line.begin(), line.end());
  PROCESS_INFORMATION process{};
  DWORD status = 9009;  // what cmd says of a program it cannot start
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
    ::WaitForSingleObject(process.hProcess, 120000);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  ::CloseHandle(file);
  return static_cast<int>(status);
}

// README's installation from a share, its lines as README writes them, with
// Wine's share folder standing in for the server: the program started from
// the share, the share as its source, then README's errorlevel test. (Wine's
// cmd cannot start a program from a share, where Windows' can; the program's
// line goes to CreateProcess as it is, which is what Windows' cmd does with
// it, and the next line runs in cmd after it.)
TEST_F(OxuInstallTest, ReadmesInstallationFromAShare) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) GTEST_SKIP() << "the share here is Wine's";
  const std::string readme = Sandbox::Read(OXU_README);
  const std::string intro = "On a PC of an office, from a share (Windows `cmd`):";
  const std::size_t at = readme.find(intro);
  ASSERT_NE(at, std::string::npos) << "README no longer shows the installation from a share";
  const std::size_t open = readme.find("```\n", at) + 4, close = readme.find("```", open);
  Lines lines;
  for (std::size_t pos = open, end; pos < close && (end = readme.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(readme.substr(pos, end - pos));
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].rfind("\\\\server\\oxu\\oxu-install.exe ", 0), 0u) << lines[0];
  ASSERT_EQ(lines[1].rfind("if errorlevel 1 ", 0), 0u) << lines[1];

  const fs::path share = fs::path(std::string("Z:") + prefix) / "dosdevices" / "unc" / "server" / "oxu";
  fs::remove_all(share.parent_path());  // no other test uses \\server, but one that stopped may have left it
  struct Gone {
    fs::path folder;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } gone{share.parent_path()};
  fs::create_directories(share / "Files");
  fs::copy_file(tool, share / "oxu-install.exe");
  fs::copy_file(sb.C("src/A.Component"), share / "A.Component");
  fs::copy_file(sb.C("src/b.Component"), share / "b.Component");
  for (const char* file : {"a1.bin", "a2.bin", "b1.bin"}) fs::copy_file(sb.C("src/Files") / file, share / "Files" / file);
  fs::create_directories("C:\\OXU\\A");
  fs::create_directories("C:\\OXU\\B");

  const fs::path out = sb.root() / "readme.txt";
  const int status = RunLine(lines[0], out);
  EXPECT_EQ(status, 0) << Sandbox::Read(out);
  Sandbox::Write(sb.root() / "after.cmd", "@echo off\r\ncmd /c exit " + std::to_string(status) + "\r\n" + lines[1] + "\r\n");
  const fs::path said = sb.root() / "after.txt";
  Sandbox::RunCommand("cmd /c \"" + (sb.root() / "after.cmd").string() + "\" > \"" + said.string() + "\" 2>&1");
  EXPECT_EQ(Sandbox::Read(said).find("installation incomplete"), std::string::npos) << Sandbox::Read(said);
  EXPECT_EQ(Tree("C:\\OXU\\A"), (Lines{"a1.bin=a1", "a2.bin=a2 longer"}));
  EXPECT_EQ(Tree("C:\\OXU\\B"), Lines{"b1.bin=b1"});
  EXPECT_NE(Sandbox::Read("C:\\OXU\\install.log").find("The installation ended without problems."),
            std::string::npos);
  EXPECT_EQ(FunctionServer(), (Lines{"Name1=Alpha", "Input1=a.ini", "Enabled1=Yes"}));

  // Started from the share, the program takes the share as its source.
  EXPECT_EQ(RunLine("\\\\server\\oxu\\oxu-install.exe --list", out), 0) << Sandbox::Read(out);
  EXPECT_NE(Sandbox::Read(out).find("A.Component\tThe A part"), std::string::npos) << Sandbox::Read(out);

  // And the errorlevel test speaks when the installation fails.
  fs::remove_all("C:\\OXU\\B");
  Sandbox::Write(sb.root() / "after.cmd", "@echo off\r\ncmd /c exit " + std::to_string(RunLine(lines[0], out)) +
                                              "\r\n" + lines[1] + "\r\n");
  Sandbox::RunCommand("cmd /c \"" + (sb.root() / "after.cmd").string() + "\" > \"" + said.string() + "\" 2>&1");
  EXPECT_NE(Sandbox::Read(said).find("OXU: installation incomplete, see C:\\OXU\\install.log"), std::string::npos)
      << Sandbox::Read(said);
}
#endif

#ifndef _WIN32
// SIGTERM (or Ctrl+C) during a run stops it after the file being copied:
// the rest is neither copied nor registered, and the end says so.
TEST_F(OxuInstallTest, StopsOnSigtermAfterTheFileBeingCopied) {
  constexpr int kFiles = 5000;
  fs::create_directories(sb.C("big"));
  std::string descriptor = "Install_path=\\Big\r\nAdd_to_FS=yes\r\nOXU_title=Big\r\n";
  for (int i = 1; i <= kFiles; ++i) {
    descriptor += "File" + std::to_string(i) + "=\\f" + std::to_string(i) + ".bin\r\n";
    Sandbox::Write(sb.C("big/f" + std::to_string(i) + ".bin"), "x");
  }
  Sandbox::Write(sb.C("big/Big.Component"), descriptor);
  fs::create_directories(sb.C("OXU/Big"));
  const auto out = sb.root() / "stdout.txt", status = sb.root() / "status.txt";
  // Signalled once its first copy is under way (or when it has ended without
  // one); waits at most 1,000 looks for it.
  const std::string command = "\"" + tool.string() + "\" --source 'C:\\big' --all > \"" + out.string() +
                              "\" 2>&1 & p=$!; i=0; until grep -q 'Copying file' \"" + out.string() +
                              "\" || ! kill -0 $p 2>/dev/null || [ $i -ge 1000 ]; do sleep 0.01; i=$((i+1)); done; kill -TERM $p; wait $p; "
                              "echo $? > \"" + status.string() + "\"";
  ASSERT_EQ(Sandbox::RunCommand(command), 0);

  EXPECT_EQ(Sandbox::Read(status), "1\n");
  const std::string text = Sandbox::Read(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("Not installed: Big\\.Component \\(stopped after copying (\\d+) "
                                                   "files?\\)\\.")))
      << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  const int copied = std::stoi(m[1]);
  EXPECT_LT(copied, kFiles);
  const auto copies = std::count_if(fs::directory_iterator(sb.C("OXU/Big")), fs::directory_iterator(),
                                    [](const fs::directory_entry& e) { return !Sandbox::IsWriteLock(e.path()); });
  EXPECT_EQ(static_cast<int>(copies), copied);
  EXPECT_NE(text.find("The installation was stopped."), std::string::npos);
  EXPECT_EQ(FunctionServer(), Lines{});
}

// A component of many small files, for runs that something stops midway.
void AddBig(Sandbox& sb, int files) {
  fs::create_directories(sb.C("big"));
  std::string descriptor = "Install_path=\\Big\r\nAdd_to_FS=yes\r\nOXU_title=Big\r\n";
  for (int i = 1; i <= files; ++i) {
    descriptor += "File" + std::to_string(i) + "=\\f" + std::to_string(i) + ".bin\r\n";
    Sandbox::Write(sb.C("big/f" + std::to_string(i) + ".bin"), "x");
  }
  Sandbox::Write(sb.C("big/Big.Component"), descriptor);
  fs::create_directories(sb.C("OXU/Big"));
}

// The last line of the newest installation log in the temporary folder.
std::string LastLogLine(const Sandbox& sb) {
  fs::path newest;
  for (const auto& e : fs::directory_iterator(sb.tmp()))
    if (e.path().filename().string().rfind("OXU Install ", 0) == 0 &&
        (newest.empty() || fs::last_write_time(e.path()) > fs::last_write_time(newest)))
      newest = e.path();
  std::string text = Sandbox::Read(newest);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string line = text.substr(text.find_last_of('\n') + 1);
  return line.substr(line.find(' ') + 1);  // after the time
}

// Output into `head` (SIGPIPE) and a remote shell that drops (SIGHUP) stop
// the run as SIGTERM does: after the file being copied, with the record
// written for what was done and the log ended with its last line.
TEST_F(OxuInstallTest, BrokenOutputAndHangUpStopTheRunCleanly) {
  AddBig(sb, 3000);
  const std::string run = "'" + tool.string() + "' --source 'C:\\big' --all";
  const auto status = sb.root() / "status.txt";
  const std::string commands[] = {
      // head ends after 40 lines: the next write meets a closed pipe.
      "bash -c \"" + run + " | head -n 40 > /dev/null; echo \\${PIPESTATUS[0]} > '" + status.string() + "'\"",
      // Hung up once the copies are under way.
      run + " > '" + (sb.root() / "out.txt").string() + "' 2>&1 & p=$!; i=0; until grep -q 'Copying file' '" +
          (sb.root() / "out.txt").string() + "' || [ $i -ge 1000 ]; do sleep 0.01; i=$((i+1)); done; kill -HUP $p; "
          "wait $p; echo $? > '" + status.string() + "'",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    fs::remove(sb.C("OXU/Installed.Components"));
    fs::remove_all(sb.C("OXU/Big"));
    fs::create_directories(sb.C("OXU/Big"));
    ASSERT_EQ(Sandbox::RunCommand(command), 0);
    EXPECT_EQ(Sandbox::Read(status), "1\n");
    EXPECT_EQ(LastLogLine(sb).rfind("The installation was stopped before its end", 0), 0u) << LastLogLine(sb);
    const std::string record = Sandbox::Read(sb.C("OXU/Installed.Components"));
    const auto copied = std::count_if(fs::directory_iterator(sb.C("OXU/Big")), fs::directory_iterator(),
                                      [](const fs::directory_entry& e) { return !Sandbox::IsWriteLock(e.path()); });
    EXPECT_GT(copied, 0);
    EXPECT_LT(copied, 3000);
    EXPECT_NE(record.find("Big.Component Files=" + std::to_string(copied) + "\r\n"), std::string::npos)
        << copied << " copied";
  }
}

// A run whose output no one reads (its pipe full) still ends on SIGTERM.
TEST_F(OxuInstallTest, SigtermEndsARunWhoseOutputBlocks) {
  AddBig(sb, 3000);
  const fs::path fifo = sb.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto status = sb.root() / "status.txt";
  // A reader that opens the pipe and never reads: the writer blocks once
  // the pipe holds 64 KiB.
  const std::string command = "sleep 30 < '" + fifo.string() + "' & r=$!; '" + tool.string() +
                              "' --source 'C:\\big' --all > '" + fifo.string() + "' 2>/dev/null & p=$!; sleep 1; "
                              "kill -TERM $p; i=0; while kill -0 $p 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; "
                              "i=$((i+1)); done; if kill -0 $p 2>/dev/null; then kill -9 $p; echo hung > '" +
                              status.string() + "'; else wait $p; echo $? > '" + status.string() + "'; fi; kill $r";
  ASSERT_EQ(Sandbox::RunCommand(command), 0);
  EXPECT_EQ(Sandbox::Read(status), "1\n");
  EXPECT_EQ(LastLogLine(sb).rfind("The installation was stopped before its end", 0), 0u) << LastLogLine(sb);
}

TEST_F(OxuInstallTest, LogThatIsNoRegularFileIsRefusedAtOnce) {
  const fs::path fifo = sb.root() / "log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(sb.root() / "log.folder");
  for (const fs::path& log : {fifo, fs::path("/dev/null"), sb.root() / "log.folder"}) {
    SCOPED_TRACE(log);
    const Result r = Run("--source C:\\\\src A --log '" + log.string() + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
  }
}

// A run killed at a chosen step (a PC switched off there), then repaired:
// the function-server databank holds a whole member or none at every
// moment, and the repair ends with one registration and the record of it.
TEST_F(OxuInstallTest, KilledAtEveryStepThenRepaired) {
  for (const char* step : {"Install OXU; Copying file \\Files\\a2.bin", "Install OXU; Merging A.Component",
                           "Install OXU; Setting up b.Component", "Install OXU"}) {
    SCOPED_TRACE(step);
    fs::remove(sb.C("FS.dat"));
    fs::remove(sb.C("OXU/Installed.Components"));
    fs::remove_all(sb.C("OXU/A"));
    fs::create_directories(sb.C("OXU/A"));
    const std::string killed = "OXU_INSTALL_TEST_KILL_AT='" + std::string(step) + "' ";
    EXPECT_NE(Sandbox::RunCommand(killed + "'" + tool.string() + "' --source 'C:\\src' A b > /dev/null 2>&1"), 0);
    const Lines after_kill = FunctionServer();
    EXPECT_TRUE(after_kill.empty() || after_kill == (Lines{"Name1=Alpha", "Input1=a.ini", "Enabled1=Yes"}))
        << ::testing::PrintToString(after_kill);
    const Result repair = Run("--source C:\\\\src A b");
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_EQ(FunctionServer(), (Lines{"Name1=Alpha", "Input1=a.ini", "Enabled1=Yes"}));
    EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"A/a1.bin=a1", "A/a2.bin=a2 longer", "B/b1.bin=b1"}));
    const Result uninstall = Run("--uninstall A b");
    EXPECT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
    EXPECT_EQ(FunctionServer(), Lines{});
    EXPECT_EQ(Tree(sb.C("OXU")), Lines{});
  }
}

// Two installations at once into one destination and one function-server
// databank: each registered under its own number, both recorded.
TEST_F(OxuInstallTest, TwoInstallationsAtOnce) {
  Sandbox::Write(sb.C("src/D.Component"),
                 "Install_path=\\B\r\nFile1=\\Files\\b1.bin\r\nAdd_to_FS=yes\r\nOXU_title=Delta\r\nInput_file=d.ini\r\n");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove(sb.C("FS.dat"));
    fs::remove(sb.C("OXU/Installed.Components"));
    const std::string base = "'" + tool.string() + "' --source 'C:\\src' ";
    ASSERT_EQ(Sandbox::RunCommand(base + "A > /dev/null 2>&1 & " + base + "D > /dev/null 2>&1 & wait"), 0);
    Lines members = FunctionServer();
    std::sort(members.begin(), members.end());
    ASSERT_EQ(members.size(), 6u) << ::testing::PrintToString(members);
    const bool a_first = std::find(members.begin(), members.end(), "Name1=Alpha") != members.end();
    EXPECT_EQ(members, a_first ? (Lines{"Enabled1=Yes", "Enabled2=Yes", "Input1=a.ini", "Input2=d.ini", "Name1=Alpha",
                                        "Name2=Delta"})
                               : (Lines{"Enabled1=Yes", "Enabled2=Yes", "Input1=d.ini", "Input2=a.ini", "Name1=Delta",
                                        "Name2=Alpha"}));
    const std::string record = Sandbox::Read(sb.C("OXU/Installed.Components"));
    EXPECT_NE(record.find("A.Component Registered="), std::string::npos) << record;
    EXPECT_NE(record.find("D.Component Registered="), std::string::npos) << record;
  }
}

// A destination given relative to the working folder, or by its Linux path,
// installs and uninstalls as its drive path; one on no drive of the map is
// refused before anything is copied. A component named twice is uninstalled once.
TEST_F(OxuInstallTest, DestinationsByOtherNames) {
  const std::string in_c = "cd '" + sb.C().string() + "' && '" + tool.string() + "' ";
  EXPECT_EQ(Sandbox::RunCommand(in_c + "--source 'C:\\src' --destination OXU A > /dev/null 2>&1"), 0);
  EXPECT_EQ(Tree(sb.C("OXU")), (Lines{"A/a1.bin=a1", "A/a2.bin=a2 longer"}));
  EXPECT_TRUE(fs::exists(sb.C("OXU/Installed.Components")));
  Result r = Run("--uninstall --destination '" + sb.C("OXU").string() + "' A A.component");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("is not recorded"), std::string::npos) << r.out;
  EXPECT_EQ(Tree(sb.C("OXU")), Lines{});

  fs::create_directories(sb.root() / "outside" / "A");
  r = Run("--source C:\\\\src --destination '" + (sb.root() / "outside").string() + "' A");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("lies on no drive of the drive map"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(sb.root() / "outside" / "A"));
}
#endif

}  // namespace
