// Shared pieces of the installer core's tests: a fresh folder with an
// install source (C:\src), drive C: with the locator, descriptors and their
// files, a front end that records what the run shows it, and wrappers of the
// sandbox's platform table that refuse or trace file operations.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/core/components.h"
#include "installer/core/run.h"
#include "tests/support/sandbox.h"

namespace core_test {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A descriptor: the component name, then the descriptor's lines.
using Descriptor = Lines;

// Every regular file under `root`, as "relative/path=content", sorted; the
// installer's record ("Installed.Components") left out.
Lines Tree(const fs::path& root);
// The entries of a databank file as "key=value" (both trimmed), sorted;
// none when the file does not exist.
Lines Entries(const fs::path& file);
// Lines joined by "\r\n", each ended by it.
std::string Databank(const Lines& lines);
// What the source folder holds for a file value: its own text.
inline std::string Content(const std::string& value) { return "content of " + value; }

// The run's front end as a test sees it: a list of chosen names, a session
// and a destination folder text the test may change at any time, a progress
// bar that refuses
// a range without room, and a record of every caption and value.
class RecordingFrontEnd : public installer::RunFrontEnd {
 public:
  int ChosenCount() override;
  std::optional<std::string> ChosenAt(int index) override;
  installer::Session& InstallSession() override;
  std::string DestinationFolder() override;
  void SetCaption(const std::string& caption) override;
  void SetProgressRange(int min, int max) override;
  void SetProgress(int value) override;
  int ProgressMaximum() override;
  bool ProcessEvents() override;
  bool StopRequested() override;
  bool InstallDespite(const std::vector<installer::Problem>& problems) override;
  bool CompareContents() override { return compare_contents; }

  Lines chosen;
  installer::Session session{"C:\\src"};
  std::string destination = "C:\\OXU";
  int minimum = 0, maximum = 100, value = 0;
  Lines captions;
  std::vector<int> values_at_captions, values;
  // Called in ProcessEvents, with the caption just shown: what a user does
  // meanwhile. Setting `gone` makes ProcessEvents answer false.
  std::function<void(const std::string&)> on_events;
  bool gone = false;
  // Setting `stop` (in on_events, say) asks the run to stop.
  bool stop = false;
  // Calls made after ProcessEvents answered false (there must be none).
  int calls_after_gone = 0;
  // The answer to the check's question, and every question asked.
  bool install_despite = true;
  std::vector<std::vector<installer::Problem>> asked;
  // How a repair tells unchanged files (RunFrontEnd::CompareContents).
  bool compare_contents = false;

 private:
  void Called() {
    if (answered_gone_) ++calls_after_gone;
  }
  bool answered_gone_ = false;
};

// A fresh folder: C:\src the install source (the engine's source folder
// after Start), C:\OXU the destination, C:\FileLoc naming C:\Functions.dat.
class RunTest : public ::testing::Test {
 protected:
  RunTest();

  // Writes the descriptors into C:\src, and for every File<n> value that
  // stays inside it a file holding Content(value).
  void Add(const std::vector<Descriptor>& descriptors);
  // Folders on drive C: ("OXU\\Core").
  void MakeFolders(const Lines& folders);
  fs::path FunctionServerFile() const { return sb.C("Functions.dat"); }
  static fs::path Native(std::string value);  // a file value as a relative native path
  static void WriteFile(const fs::path& file, const std::string& bytes);

  // The engine's first use, and then the session's source folder, as a
  // front end does it.
  void Start();
  // Chooses every component of C:\src and runs once.
  installer::RunResult RunAll();
  installer::RunResult Run() { return installer::RunInstallation(ui); }

  oxu_test::Sandbox sb;
  RecordingFrontEnd ui;
};

// The whole content of a file by its engine path.
std::string ReadEngineFile(const std::string& path);

// Problems as their lines, for messages and comparisons.
Lines Describe(const std::vector<installer::Problem>& problems);

// Refuses file operations, as a system does for a file without permission:
// every open (a copy's of its source and of its new file too) whose path
// contains one of `refused` fails with "Permission denied". Records every
// copy asked for: its source and the new file it creates in the target's
// folder. Wraps the table.
class Refusals {
 public:
  explicit Refusals(oxu_test::TestPlatform& platform);
  ~Refusals();
  Lines refused;
  std::vector<std::pair<std::string, std::string>> copies;

 private:
  void Check(const char* step, const std::string& path) const;
  static inline Refusals* current_ = nullptr;
  oxu_test::TestPlatform& platform_;
  platform::File* (*open_)(const std::string&, platform::OpenMode) = nullptr;
};

// Records in order the taking ("lock") and release ("unlock") of every
// write lock and every opening ("open") of a file whose path contains
// `watched`. Wraps the table.
class LockTrace {
 public:
  LockTrace(oxu_test::TestPlatform& platform, std::string watched);
  ~LockTrace();
  std::string events;  // "lock open open unlock ..."

 private:
  void Event(const char* what) { events += events.empty() ? what : std::string(" ") + what; }
  static inline LockTrace* current_ = nullptr;
  oxu_test::TestPlatform& platform_;
  std::string watched_;
  std::vector<platform::File*> locks_;
  void (*lock_)(platform::File*, std::uint64_t) = nullptr;
  void (*close_)(platform::File*) = nullptr;
  platform::File* (*open_)(const std::string&, platform::OpenMode) = nullptr;
};

}  // namespace core_test
