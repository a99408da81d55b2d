// The installation run's file copy against cp, side by side in one run, on
// one 1 GiB component file:
//   installer::CopyVerified (what "Install now" uses, through the drive map:
//   a verified copy under a temporary name, then put in place)
//   cp (coreutils, started through the shell)
// Each copy goes to a target that does not exist yet; the written data is
// flushed to disk between copies, outside the timing, so no copy pays for
// the write-back of the one before. The source stays in the page cache.
// Run: build/bin/install_copy_bench, or to take turns between the two:
//   build/bin/install_copy_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// The files live in a folder under $TMPDIR (or /tmp), removed at the end;
// OXU_COPY_BENCH_MIB chooses another size (in MiB) for a quick look.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/core/copy.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t FileBytes() {
  const char* mib = std::getenv("OXU_COPY_BENCH_MIB");
  return (mib && *mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

struct Files {
  fs::path root, drive_c, source, target;
  std::string engine_source = "C:\\Files\\component.bin";
  std::string engine_target = "C:\\OXU\\component.bin";

  Files() {
    const char* t = std::getenv("TMPDIR");
    root = fs::path(t && *t ? t : "/tmp") / ("oxu-copy-bench-" + std::to_string(::getpid()));
    drive_c = root / "drives" / "c:";
    fs::create_directories(drive_c / "Files");
    fs::create_directories(drive_c / "OXU");
    ::setenv("OXU_DRIVES", (root / "drives").c_str(), 1);
    source = drive_c / "Files" / "component.bin";
    target = drive_c / "OXU" / "component.bin";

    // Data that no file system can store as holes or compress away.
    std::vector<char> block(1 << 20);
    std::uint64_t x = 88172645463325252ull;
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::uint64_t written = 0; written < FileBytes(); written += block.size()) {
      for (char& c : block) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
      }
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    }
    ::fsync(fd);
    ::close(fd);
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // No target, nothing dirty: every copy starts alike.
  void Fresh() const {
    std::error_code ec;
    fs::remove(target, ec);
    ::sync();
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void BM_InstallCopy(benchmark::State& state) {
  Files& f = TheFiles();
  for (auto _ : state) {
    state.PauseTiming();
    f.Fresh();
    state.ResumeTiming();
    installer::CopyVerified(f.engine_source, f.engine_target);
  }
  if (fs::file_size(f.target) != FileBytes()) state.SkipWithError("short copy");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes()));
}

void BM_Cp(benchmark::State& state) {
  Files& f = TheFiles();
  const std::string command = "cp '" + f.source.string() + "' '" + f.target.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    f.Fresh();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  if (fs::file_size(f.target) != FileBytes()) state.SkipWithError("short copy");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes()));
}

BENCHMARK(BM_InstallCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
