// The rate of an installation from its first file to its last: one
// component of N files (20,000 unless OXU_RATE_FILES says otherwise) of
// 1 KiB, all into one folder, through the installer core as the window runs
// it. Prints the files per second over the first and the last tenth of the
// files and the whole time, then the time `cp` takes for the same files.
// A rate that falls from the first files to the last means a cost that grows
// with the number of files already in the folder.
// Run: build/bin/install_rate. Its files live in a folder under $TMPDIR (or
// /tmp), which is its drive map, removed at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/core/run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TimingFrontEnd : public installer::RunFrontEnd {
 public:
  int ChosenCount() override { return 1; }
  std::optional<std::string> ChosenAt(int) override { return "Many.Component"; }
  installer::Session& InstallSession() override { return session; }
  std::string DestinationFolder() override { return "C:\\OXU"; }
  void SetCaption(const std::string& caption) override {
    if (caption.rfind("Install OXU; Copying file ", 0) == 0) starts.push_back(Clock::now());
  }
  void SetProgressRange(int, int) override {}
  void SetProgress(int) override {}
  int ProgressMaximum() override { return 2; }
  bool ProcessEvents() override { return true; }

  installer::Session session{"C:\\src"};
  std::vector<Clock::time_point> starts;  // when each file's copy began
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  const char* count_text = std::getenv("OXU_RATE_FILES");
  const long files = count_text && *count_text ? std::strtol(count_text, nullptr, 10) : 20000;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("oxu-install-rate-" + std::to_string(::getpid()));
  const fs::path c = root / "c:";
  fs::create_directories(c / "src" / "Files");
  fs::create_directories(c / "OXU" / "Many");
  fs::create_directories(root / "tmp");
  ::setenv("OXU_DRIVES", root.c_str(), 1);
  ::setenv("TEMP", (root / "tmp").c_str(), 1);
  {
    std::ofstream(c / "FileLoc", std::ios::binary) << "OXUC_Function_Server_Databank=C:\\Functions.dat\r\n";
    std::ofstream descriptor(c / "src" / "Many.Component", std::ios::binary);
    descriptor << "Install_path=\\Many\r\n";
    const std::string data(1024, 'x');
    for (long i = 1; i <= files; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      descriptor << "File" << i << "=\\Files\\" << name << "\r\n";
      std::ofstream(c / "src" / "Files" / name, std::ios::binary) << data;
    }
  }

  TimingFrontEnd ui;
  ui.session.Start();
  const Clock::time_point begin = Clock::now();
  const installer::RunResult result = installer::RunInstallation(ui);
  const Clock::time_point end = Clock::now();

  const std::size_t n = ui.starts.size(), tenth = std::max<std::size_t>(n / 10, 1);
  if (n < 2 * tenth + 1 || !result.problems.empty()) {
    std::fprintf(stderr, "the run copied %zu files with %zu problems\n", n, result.problems.size());
    fs::remove_all(root);
    return 1;
  }
  const double first = static_cast<double>(tenth) / Seconds(ui.starts[tenth] - ui.starts[0]);
  const double last = static_cast<double>(tenth) / Seconds(end - ui.starts[n - tenth]);
  std::printf("installation of %zu files: %.2f s; first %zu files %.0f files/s, last %zu files %.0f files/s\n", n,
              Seconds(end - begin), tenth, first, tenth, last);

  fs::remove_all(c / "OXU" / "Many");
  fs::create_directories(c / "OXU" / "Many");
  const std::string cp = "cp -r '" + (c / "src" / "Files").string() + "/.' '" + (c / "OXU" / "Many").string() + "/'";
  const Clock::time_point cp_begin = Clock::now();
  const int status = std::system(cp.c_str());
  const double cp_seconds = Seconds(Clock::now() - cp_begin);
  std::printf("cp of the same files: %.2f s%s (%.1f times as fast)\n", cp_seconds, status ? " (failed)" : "",
              Seconds(end - begin) / cp_seconds);
  fs::remove_all(root);
  return 0;
}
