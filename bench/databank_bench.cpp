// Engine speed against what the machine allows, side by side in one run:
//   Query of the last key of a large databank   vs  reading the file through
//   a cache answer                              vs  one stat of the file
//   NextSerial of a 10,000-member family         vs  Query of a missing key
//   inscription, standard-method rewrite        vs  copying the file + fsync
// Run: build/bin/databank_bench [--benchmark_filter=...]
// The databanks live in a folder under $TMPDIR (or /tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "databank/databank.h"
#include "databank/state.h"

namespace {

namespace fs = std::filesystem;

fs::path Root() {
  static fs::path root = [] {
    const char* t = std::getenv("TMPDIR");
    fs::path r = fs::path(t && *t ? t : "/tmp") / ("oxu-bench-" + std::to_string(::getpid()));
    fs::create_directories(r / "drives" / "c:");
    fs::create_directories(r / "tmp");
    setenv("OXU_DRIVES", (r / "drives").c_str(), 1);
    return r;
  }();
  return root;
}

std::string LastKey(int lines) { return "key" + std::to_string(lines - 1); }

// A databank of `lines` entries with values of 10 to 60 bytes.
std::string Databank(int lines) {
  std::string name = "C:\\db" + std::to_string(lines);
  fs::path file = Root() / "drives" / "c:" / ("db" + std::to_string(lines));
  if (!fs::exists(file)) {
    std::ofstream out(file, std::ios::binary);
    std::string value;
    for (int i = 0; i < lines; ++i) {
      value.assign(10 + static_cast<std::size_t>((static_cast<long long>(i) * 7919) % 51), static_cast<char>('a' + i % 26));
      out << "key" << i << '=' << value << "\r\n";
    }
  }
  return name;
}

fs::path FileOf(int lines) { return Root() / "drives" / "c:" / ("db" + std::to_string(lines)); }

void Fresh() {
  databank::ResetState();
  databank::State().TempDir = (Root() / "tmp").string();
  databank::SetRunPath("C:\\");
}

void BM_QueryLastKey(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string name = Databank(lines), key = LastKey(lines);
  Fresh();
  databank::SetCacheOff(true);  // read the file every time
  for (auto _ : state) benchmark::DoNotOptimize(databank::Query(name, key));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(FileOf(lines))));
}
BENCHMARK(BM_QueryLastKey)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  Databank(lines);
  std::string path = FileOf(lines).string();
  static char buffer[1 << 16];
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    while (::read(fd, buffer, sizeof buffer) > 0) benchmark::ClobberMemory();
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_PlainRead)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A databank holding one family of `members` members, Name1 to NameN.
std::string Family(int members) {
  std::string name = "C:\\family" + std::to_string(members);
  fs::path file = Root() / "drives" / "c:" / ("family" + std::to_string(members));
  if (!fs::exists(file)) {
    std::ofstream out(file, std::ios::binary);
    for (int i = 1; i <= members; ++i)
      out << "Name" << i << '=' << std::string(10 + static_cast<std::size_t>((i * 7919LL) % 51), 'v') << "\r\n";
  }
  return name;
}

// Counting a family: one read of the file, against a Query of a key that
// is not there (one read too).
void BM_NextSerial(benchmark::State& state) {
  std::string name = Family(static_cast<int>(state.range(0)));
  Fresh();
  databank::SetCacheOff(true);
  for (auto _ : state) benchmark::DoNotOptimize(databank::NextSerial(name, "Name"));
}
BENCHMARK(BM_NextSerial)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_QueryMissingKey(benchmark::State& state) {
  std::string name = Family(static_cast<int>(state.range(0)));
  Fresh();
  databank::SetCacheOff(true);
  for (auto _ : state) benchmark::DoNotOptimize(databank::Query(name, "Name0"));
}
BENCHMARK(BM_QueryMissingKey)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_QueryCached(benchmark::State& state) {
  std::string name = Databank(1000000), key = LastKey(1000000);
  Fresh();
  databank::Query(name, key);
  for (auto _ : state) benchmark::DoNotOptimize(databank::Query(name, key));
}
BENCHMARK(BM_QueryCached)->Unit(benchmark::kMicrosecond);

void BM_Stat(benchmark::State& state) {
  Databank(1000000);
  std::string path = FileOf(1000000).string();
  struct stat st;
  for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
}
BENCHMARK(BM_Stat)->Unit(benchmark::kMicrosecond);

// Same-length values alternate, so every call inscribes.
void BM_Inscription(benchmark::State& state) {
  std::string name = Databank(1000000);
  Fresh();
  databank::SetWriteCacheOff(true);
  std::string key = "key500000";
  std::string value = databank::Query(name, key);
  std::string other(value.size(), '#');
  bool flip = false;
  for (auto _ : state) {
    databank::Set(name, key, (flip = !flip) ? other : value);
  }
}
BENCHMARK(BM_Inscription)->Unit(benchmark::kMillisecond);

// Ever longer values: every call rewrites the whole databank.
void BM_StandardMethodRewrite(benchmark::State& state) {
  std::string name = Databank(1000000);
  Fresh();
  std::string key = "key5";
  static int n = 0;  // across repetitions too: a value that fits would be inscribed
  for (auto _ : state) databank::Set(name, key, std::string(70 + n++, 'z'));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(FileOf(1000000))));
}
BENCHMARK(BM_StandardMethodRewrite)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CopyAndSync(benchmark::State& state) {
  Databank(1000000);
  fs::path from = FileOf(1000000), to = Root() / "copy";
  for (auto _ : state) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    int fd = ::open(to.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(from)));
}
BENCHMARK(BM_CopyAndSync)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Root();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Root(), ec);
  return 0;
}
