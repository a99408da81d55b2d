// Folders of any size: creating many new databanks in one folder, side by
// side with a plain program that creates the same files with the same bytes.
//
//   BM_NewDatabanks/N   N Sets of a new databank C:\bulk\dbI (one entry each)
//   BM_PlainFiles/N     open(O_CREAT), write the same entry, close, N times
//
// Every iteration starts with an empty folder and an empty temporary folder
// of its own. The cost of a databank should not grow with the number of
// files already in its folder: at the end the run prints the cost per file
// at 8,000 against 500, and the engine's whole time against the plain
// program's.
// Run: build/bin/folder_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "databank/databank.h"
#include "databank/state.h"

namespace {

namespace fs = std::filesystem;

const std::string kEntry = "Name=value\r\n";

fs::path Root() {
  static fs::path root = [] {
    const char* t = std::getenv("TMPDIR");
    fs::path r = fs::path(t && *t ? t : "/tmp") / ("oxu-folder-bench-" + std::to_string(::getpid()));
    fs::create_directories(r / "drives" / "c:");
    setenv("OXU_DRIVES", (r / "drives").c_str(), 1);
    return r;
  }();
  return root;
}

// An empty folder C:\bulk and an empty temporary folder.
void EmptyFolders() {
  fs::remove_all(Root() / "drives" / "c:" / "bulk");
  fs::remove_all(Root() / "tmp");
  fs::create_directories(Root() / "drives" / "c:" / "bulk");
  fs::create_directories(Root() / "tmp");
}

void PerFile(benchmark::State& state, int files) {
  state.counters["per_file"] =
      benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NewDatabanks(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    EmptyFolders();
    databank::ResetState();
    databank::State().TempDir = (Root() / "tmp").string();
    databank::SetRunPath("C:\\");
    state.ResumeTiming();
    for (int i = 0; i < files; ++i) databank::Set("C:\\bulk\\db" + std::to_string(i), "Name", "value");
  }
  PerFile(state, files);
}
BENCHMARK(BM_NewDatabanks)->Arg(500)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewDatabanks)->Arg(8000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string folder = (Root() / "drives" / "c:" / "bulk").string() + "/db";
  for (auto _ : state) {
    state.PauseTiming();
    EmptyFolders();
    state.ResumeTiming();
    for (int i = 0; i < files; ++i) {
      int fd = ::open((folder + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd < 0 || ::write(fd, kEntry.data(), kEntry.size()) != static_cast<ssize_t>(kEntry.size())) {
        state.SkipWithError("cannot write the plain files");
        break;
      }
      ::close(fd);
    }
  }
  PerFile(state, files);
}
BENCHMARK(BM_PlainFiles)->Arg(500)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFiles)->Arg(8000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shows the runs as usual and keeps their times for the summary.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (!run.error_occurred) seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;  // from ms
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Root();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto time = [&](const char* name) {
    for (const auto& [key, value] : reporter.seconds)
      if (key.rfind(name, 0) == 0) return value;
    return 0.0;
  };
  const double small = time("BM_NewDatabanks/500"), large = time("BM_NewDatabanks/8000");
  const double plain = time("BM_PlainFiles/8000");
  if (small > 0 && large > 0 && plain > 0) {
    std::printf("per databank: %.1f us at 500, %.1f us at 8000: %.2fx (target within 2x)\n", small / 500 * 1e6,
                large / 8000 * 1e6, (large / 8000) / (small / 500));
    std::printf("8000 databanks %.3f s, plain program %.3f s: %.2fx (target within 5x)\n", large, plain,
                large / plain);
  }
  std::error_code ec;
  fs::remove_all(Root(), ec);
  return 0;
}
