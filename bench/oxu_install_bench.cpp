// oxu-install against cp, side by side in one run, on the two shapes of an
// installation:
//   Many:  one component of 10,000 files of 4 KiB, all into one folder
//   Large: one component of one 1 GiB file
// Both programs run as processes through the shell, into a target folder
// emptied before each copy; written data is flushed to disk between copies,
// outside the timing. The sources stay in the page cache.
// Beside plain cp, "cp && sync" is the fair limit of an installation that
// is durable when it reports its end. Also measured: the system calls per
// file of each (strace -c -f, when strace is there), an uninstall against
// rm -r of the same files, and the peak memory of oxu-install (the largest
// resident set of the processes the benchmark waited for).
// Then the check of such an installation (oxu-install --verify: every file's
// length and CRC-32C against the record) beside cksum reading and
// checksumming the same files, both from the page cache.
// Run: build/bin/oxu_install_bench (--benchmark_repetitions=3 to take turns).
// OXU_INSTALL_BENCH_FILES and OXU_INSTALL_BENCH_MIB choose other sizes for a
// quick look. The files live in a folder under $TMPDIR (or /tmp), removed at
// the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

const long kFiles = EnvNumber("OXU_INSTALL_BENCH_FILES", 10000);
const std::uint64_t kLargeBytes = static_cast<std::uint64_t>(EnvNumber("OXU_INSTALL_BENCH_MIB", 1024)) << 20;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// Data that no file system can store as holes or compress away.
void WriteRandom(const fs::path& path, std::uint64_t bytes) {
  std::vector<char> block(1 << 20);
  std::uint64_t x = 88172645463325252ull;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::uint64_t written = 0; written < bytes; written += block.size()) {
    for (char& c : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - written));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
  }
  ::close(fd);
}

struct Setup {
  fs::path root, c, many_target, large_target;

  Setup() {
    const char* t = std::getenv("TMPDIR");
    root = fs::path(t && *t ? t : "/tmp") / ("oxu-install-bench-" + std::to_string(::getpid()));
    c = root / "drives" / "c:";
    fs::create_directories(c / "src" / "Many");
    fs::create_directories(c / "src" / "Large");
    fs::create_directories(root / "tmp");
    ::setenv("OXU_DRIVES", (root / "drives").c_str(), 1);
    WriteFile(c / "FileLoc", "Temporary path=" + (root / "tmp").string() + "\r\n");

    std::string many = "Install_path=\\Many\r\n";
    std::string block(4096, 'x');
    for (long i = 1; i <= kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05ld.bin", i);
      many += "File" + std::to_string(i) + "=\\Many\\" + name + "\r\n";
      block[0] = static_cast<char>(i);
      WriteFile(c / "src" / "Many" / name, block);
    }
    WriteFile(c / "src" / "Many.Component", many);
    WriteRandom(c / "src" / "Large" / "large.bin", kLargeBytes);
    WriteFile(c / "src" / "Large.Component", "Install_path=\\Large\r\nFile1=\\Large\\large.bin\r\n");
    many_target = c / "OXU" / "Many";
    large_target = c / "OXU" / "Large";
    ::sync();
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // An empty target folder, nothing dirty: every copy starts alike.
  static void Fresh(const fs::path& target) {
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::create_directories(target);
    ::sync();
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void Timed(benchmark::State& state, const fs::path& target, const std::string& command, std::uint64_t bytes) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup::Fresh(target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The entries of a folder but hidden ones (the write lock's file).
long Visible(const fs::path& folder) {
  long n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().filename().string()[0] != '.';
  return n;
}

std::string OxuInstall(const std::string& component) {
  return "'" OXU_INSTALL_PATH "' --source 'C:\\src' --destination 'C:\\OXU' " + component + " > /dev/null";
}

void BM_Many_OxuInstall(benchmark::State& state) {
  Setup& s = TheSetup();
  Timed(state, s.many_target, OxuInstall("Many"), kFiles * 4096ull);
  if (Visible(s.many_target) != kFiles) state.SkipWithError("not every file was copied");
}

void BM_Many_Cp(benchmark::State& state) {
  Setup& s = TheSetup();
  Timed(state, s.many_target, "cp -R '" + (s.c / "src" / "Many").string() + "/.' '" + s.many_target.string() + "'",
        kFiles * 4096ull);
}

void BM_Large_OxuInstall(benchmark::State& state) {
  Setup& s = TheSetup();
  Timed(state, s.large_target, OxuInstall("Large"), kLargeBytes);
  if (fs::file_size(s.large_target / "large.bin") != kLargeBytes) state.SkipWithError("short copy");
}

void BM_Large_Cp(benchmark::State& state) {
  Setup& s = TheSetup();
  Timed(state, s.large_target,
        "cp '" + (s.c / "src" / "Large" / "large.bin").string() + "' '" + s.large_target.string() + "/'", kLargeBytes);
}

std::string CpMany(const Setup& s) {
  return "cp -R '" + (s.c / "src" / "Many").string() + "/.' '" + s.many_target.string() + "'";
}

void BM_Many_CpSync(benchmark::State& state) {
  Setup& s = TheSetup();
  Timed(state, s.many_target, CpMany(s) + " && sync", kFiles * 4096ull);
}

void BM_Large_CpSync(benchmark::State& state) {
  Setup& s = TheSetup();
  Timed(state, s.large_target,
        "cp '" + (s.c / "src" / "Large" / "large.bin").string() + "' '" + s.large_target.string() + "/' && sync",
        kLargeBytes);
}

// A fresh installation of the Many component, on disk, outside the timing.
void InstallManyUntimed(benchmark::State& state, Setup& s) {
  state.PauseTiming();
  Setup::Fresh(s.many_target);
  if (std::system(OxuInstall("Many").c_str()) != 0) state.SkipWithError("the installation failed");
  ::sync();
  state.ResumeTiming();
}

// Uninstall of the Many component against rm -r of the same files: each
// round installs first, outside the timing.
void BM_Many_Uninstall(benchmark::State& state) {
  Setup& s = TheSetup();
  const std::string command = "'" OXU_INSTALL_PATH "' --uninstall --destination 'C:\\OXU' Many > /dev/null";
  for (auto _ : state) {
    InstallManyUntimed(state, s);
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  if (Visible(s.many_target) != 0) state.SkipWithError("files were left");
}

void BM_Many_RmR(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    state.PauseTiming();
    Setup::Fresh(s.many_target);
    if (std::system((CpMany(s) + " && sync").c_str()) != 0) state.SkipWithError("cp failed");
    state.ResumeTiming();
    if (std::system(("rm -r '" + s.many_target.string() + "'").c_str()) != 0) state.SkipWithError("rm failed");
  }
}

// A repair of an intact installation of the Many component, against the
// fresh installation above: each round installs first, outside the timing.
// The counter says how many source files the repair opened (strace).
void BM_Many_Repair(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    InstallManyUntimed(state, s);
    if (std::system(OxuInstall("Many").c_str()) != 0) state.SkipWithError("the repair failed");
  }
  if (std::system("command -v strace > /dev/null 2>&1") != 0) return;
  const fs::path out = s.root / "opens.txt";
  const std::string traced = "strace -f -e trace=open,openat -o '" + out.string() + "' " + OxuInstall("Many");
  if (std::system(traced.c_str()) != 0) return;
  std::ifstream in(out);
  std::string line;
  long opens = 0;
  const std::string source_folder = (s.c / "src" / "Many").string() + "/";
  while (std::getline(in, line)) opens += line.find(source_folder) != std::string::npos;
  state.counters["source_files_opened"] = static_cast<double>(opens);
}

// System calls of one command per file of the Many component, counted by
// strace -c -f (every process of the command); nullopt without strace.
std::optional<double> CallsPerFile(const std::string& command) {
  if (std::system("command -v strace > /dev/null 2>&1") != 0) return std::nullopt;
  const fs::path out = TheSetup().root / "strace.txt";
  const std::string traced = "strace -c -f -o '" + out.string() + "' sh -c \"" + command + "\" > /dev/null 2>&1";
  if (std::system(traced.c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  std::string line, total;
  while (std::getline(in, line))
    if (line.find(" total") != std::string::npos) total = line;
  // "100.00    0.168694           6     27475      5025 total": the calls
  // are the fourth field.
  std::istringstream fields(total);
  std::string percent, seconds, usecs;
  long calls = 0;
  if (!(fields >> percent >> seconds >> usecs >> calls)) return std::nullopt;
  return static_cast<double>(calls) / static_cast<double>(kFiles);
}

void Counted(benchmark::State& state, const fs::path& target, const std::string& command) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup::Fresh(target);
    state.ResumeTiming();
    const std::optional<double> calls = CallsPerFile(command);
    if (!calls) {
      state.SkipWithError("strace is not there or the command failed");
      return;
    }
    state.counters["calls_per_file"] = *calls;
  }
}

void BM_Many_Calls_OxuInstall(benchmark::State& state) {
  Setup& s = TheSetup();
  // Without the shell's quoting of the benchmark's own commands: sh -c "..." gets it whole.
  Counted(state, s.many_target, "'" OXU_INSTALL_PATH "' --source 'C:\\src' --destination 'C:\\OXU' Many");
}

void BM_Many_Calls_Cp(benchmark::State& state) {
  Setup& s = TheSetup();
  Counted(state, s.many_target, CpMany(s));
}

void BM_Many_Calls_CpSync(benchmark::State& state) {
  Setup& s = TheSetup();
  Counted(state, s.many_target, CpMany(s) + " && sync");
}

// The largest resident set of an installation of the Many component: the
// children's peak as the system keeps it, read after a child that used
// nothing else.
void BM_Many_PeakMemory(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    state.PauseTiming();
    Setup::Fresh(s.many_target);
    state.ResumeTiming();
    if (std::system(OxuInstall("Many").c_str()) != 0) state.SkipWithError("the installation failed");
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // the kernel counts KiB
}

// Peak memory first: the children's peak covers every child waited for so far.
BENCHMARK(BM_Many_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The component installed once, untimed, for the checks.
void Installed(const fs::path& target, const std::string& component) {
  Setup::Fresh(target);
  if (std::system(OxuInstall(component).c_str()) != 0) std::abort();
}

void Checked(benchmark::State& state, const std::string& command, std::uint64_t bytes) {
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

std::string Verify(const std::string& component) {
  return "'" OXU_INSTALL_PATH "' --verify --destination 'C:\\OXU' " + component + " > /dev/null";
}

void BM_Many_Verify(benchmark::State& state) {
  Setup& s = TheSetup();
  Installed(s.many_target, "Many");
  Checked(state, Verify("Many"), kFiles * 4096ull);
}

void BM_Many_Cksum(benchmark::State& state) {
  Setup& s = TheSetup();
  Installed(s.many_target, "Many");
  Checked(state, "cd '" + s.many_target.string() + "' && find . -type f -name '*.bin' -exec cksum {} + > /dev/null",
          kFiles * 4096ull);
}

void BM_Large_Verify(benchmark::State& state) {
  Setup& s = TheSetup();
  Installed(s.large_target, "Large");
  Checked(state, Verify("Large"), kLargeBytes);
}

void BM_Large_Cksum(benchmark::State& state) {
  Setup& s = TheSetup();
  Installed(s.large_target, "Large");
  Checked(state, "cksum '" + (s.large_target / "large.bin").string() + "' > /dev/null", kLargeBytes);
}

BENCHMARK(BM_Many_OxuInstall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Many_Cp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Many_CpSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Many_Repair)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Many_Uninstall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Many_RmR)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Many_Calls_OxuInstall)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Many_Calls_Cp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Many_Calls_CpSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Large_OxuInstall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Large_Cp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Large_CpSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Many_Verify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Many_Cksum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Large_Verify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Large_Cksum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
