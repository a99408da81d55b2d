// Test support: a fresh folder per test, a platform table whose program
// directory, clock and failures the test controls.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace oxu_test {

// A platform table over the native one with:
// - the program directory set to a folder of the test's (the I/O log goes there);
// - an optional fixed clock (SetClock), which may move on by itself at every reading;
// - an optional environment override (SetEnv);
// - fault injection: the Nth call of a counted function fails (FailAt).
class TestPlatform {
 public:
  TestPlatform();
  ~TestPlatform();  // restores the native table

  void SetProgramDir(std::string dir) { program_dir_ = std::move(dir); }
  // Clock at hh:mm:ss + fraction on 07-05-2003; every reading then adds `step` seconds.
  void SetClock(int hour, int minute, int second, double fraction = 0.0, double step = 0.0);
  void UseRealClock() { fixed_clock_ = false; }
  double clock_seconds() const { return seconds_; }
  void SetEnv(const std::string& name, std::optional<std::string> value);

  // Counts the calls of the file-system functions that change or read
  // files (open, read, write, rename, replace, remove, copy_range, sync);
  // the call number `n` (from 1) throws platform::Error. 0 switches it off.
  void FailAt(long n) { fail_at_ = n; calls_ = 0; }
  // A failing write or write_at writes the first half of its data before it
  // throws, as a full disk would leave it.
  void FailHalfWay(bool on = true) { fail_half_way_ = on; }
  long calls() const { return calls_; }
  // Called at every clock reading with the reading (seconds since midnight).
  std::function<void(double)> on_clock;
  // Called before every counted call with its name; may throw.
  std::function<void(const char* what)> before_call;

  static TestPlatform* current();

  // Windows: engine paths on drive letters ("C:\FileLoc") go to the folder
  // `<drives>\<letter>` instead of the real drive, as the drive map
  // (OXU_DRIVES) does on Linux; paths under `keep` (the sandbox itself,
  // which lies on a real drive) stay as they are. Unused elsewhere.
  void SetDriveFolders(std::string drives, std::string keep) {
    drives_ = std::move(drives);
    keep_.assign(1, std::move(keep));
  }
  // One more folder on a real drive that stays as it is.
  void KeepDriveFolder(std::string keep) { keep_.push_back(std::move(keep)); }
  std::string MapDrive(const std::string& path);
  std::string drives_;
  std::vector<std::string> keep_;
  unsigned drives_made_ = 0;

  platform::Vfs table;
  std::string program_dir_;
  bool fixed_clock_ = false;
  double seconds_ = 0.0, step_ = 0.0;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
  long fail_at_ = 0;
  bool fail_half_way_ = false;
  std::atomic<long> calls_{0};
  void Count(const char* what);
  void CountWrite(const char* what, const std::function<void(std::size_t)>& write, std::size_t size);
};

// A fresh folder under the system's temporary folder, removed at the end.
// Sets OXU_DRIVES to <root>/drives (so "C:\x" is <root>/drives/c:/x; on
// Windows the test table sends it to <root>\drives\c\x), and the
// environment's TEMP to <root>/tmp; resets the engine's module state.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  const std::filesystem::path& root() const { return root_; }
  // An absolute engine path inside the sandbox for `rel` ("a\\db"), good on
  // every platform ("C:\a\db", on the sandbox's own drive C: through the
  // drive map on POSIX and the test table's drive folders on Windows), and
  // the native path of the same file.
  std::string Path(const std::string& rel) const;
  std::filesystem::path File(const std::string& rel) const;
  // The native path of an engine path on drive C: ("C:\a\b" -> <root>/drives/c:/a/b,
  // on Windows <root>\drives\c\a\b).
  std::filesystem::path C(const std::string& rest = "") const;
  std::filesystem::path log_path() const { return root_ / "prog" / "Database_IO.log"; }
  std::string tmp() const { return (root_ / "tmp").string(); }
  TestPlatform& platform() { return platform_; }

  // For tests that start other processes (the databank tool): they must see
  // the files this test sees. On POSIX systems they do already (they inherit
  // OXU_DRIVES). On Windows the test table's drive folders exist only in
  // this process, so this switches the sandbox to the real drive C: for the
  // rest of the test: drive paths are no longer redirected and C() names the
  // real C:\. Such tests take turns (a lock file in C:\, waited for), and
  // whatever appears in C:\ meanwhile is removed at the end, and an existing
  // C:\FileLoc put back.
  void ShareDrivesWithChildProcesses();
  // Runs a command line through the system's shell; its exit status. On
  // Windows a command that cmd could not start (9009) is started once more.
  static int RunCommand(const std::string& command);

  // Whether `p` is one of the engine's write-lock files: the hidden lock
  // file of a folder that holds databanks, kept for good, or the one in the
  // temporary folder for folders that cannot hold one.
  static bool IsWriteLock(const std::filesystem::path& p);

  // A network share of this sandbox's own, "\\<server>\<share>", with a
  // server name no other sandbox uses: on POSIX systems a folder of the drive
  // map's "unc" folder, under Wine one of the prefix's dosdevices/unc (what
  // Wine serves as that share), removed at the end. `native` is the share's
  // folder. Skips the test (GTEST_SKIP) where no share can be made: on
  // Windows outside Wine.
  struct Share {
    std::string unc;
    std::filesystem::path native;
  };
  Share MakeShare(const std::string& share);
  // Whether MakeShare can make one here.
  static bool SharesPossible();
  // Gives a file the hidden attribute on Windows; elsewhere a file is
  // hidden by a name beginning with ".", so name hidden files that way.
  static void Hide(const std::filesystem::path& p);
  static std::string Read(const std::filesystem::path& p);
  static void Write(const std::filesystem::path& p, const std::string& bytes);
  // The I/O log's messages without their date-time frame.
  std::vector<std::string> LogMessages() const;
  void ClearLog() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path drive_c_;  // what C() names
  TestPlatform platform_;
  std::string old_drives_;
  struct RealDriveC;
  std::unique_ptr<RealDriveC> real_c_;
  std::string server_;
  std::filesystem::path server_folder_;
};

}  // namespace oxu_test
