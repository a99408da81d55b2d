// One engine operation, repeated, for counting its instructions with
// callgrind (timings on a shared machine vary; instruction counts do not):
//
//   valgrind --tool=callgrind build/bin/databank_probe OPERATION REPEATS
//
// OPERATION: query-last (the last key of a 1,000,000-line databank, caches
// off), query-cached (a cache answer), query-missing (a key that is not in
// a 10,000-member family), next-serial (NextSerial of that family, caches
// off), next-serial-by-queries (the same, member by member). Subtract a run
// with REPEATS 0 to leave out the start and the making of the files.
// Under valgrind the scans take their AVX2 variant (valgrind has no AVX-512).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "databank/databank.h"
#include "databank/databank.h"
#include "databank/serial_count.h"
#include "databank/state.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: databank_probe OPERATION REPEATS\n");
    return 2;
  }
  const std::string op = argv[1];
  const int repeats = std::atoi(argv[2]);
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("oxu-probe-" + std::to_string(::getpid()));
  fs::create_directories(root / "drives" / "c:");
  fs::create_directories(root / "tmp");
  setenv("OXU_DRIVES", (root / "drives").c_str(), 1);
  {
    std::ofstream db(root / "drives" / "c:" / "db", std::ios::binary);
    for (long long i = 0; i < 1000000; ++i)
      db << "key" << i << '=' << std::string(10 + static_cast<std::size_t>((i * 7919) % 51), char('a' + i % 26))
         << "\r\n";
    std::ofstream family(root / "drives" / "c:" / "family", std::ios::binary);
    for (long long i = 1; i <= 10000; ++i)
      family << "Name" << i << '=' << std::string(10 + static_cast<std::size_t>((i * 7919) % 51), 'v') << "\r\n";
  }
  databank::ResetState();
  databank::State().TempDir = (root / "tmp").string();
  databank::SetRunPath("C:\\");
  long long sink = 0;
  if (op == "query-cached") {
    sink += static_cast<long long>(databank::Query("C:\\db", "key999999").size());
    for (int i = 0; i < repeats; ++i) sink += static_cast<long long>(databank::Query("C:\\db", "key999999").size());
  } else {
    databank::SetCacheOff(true);
    for (int i = 0; i < repeats; ++i) {
      if (op == "query-last") sink += static_cast<long long>(databank::Query("C:\\db", "key999999").size());
      if (op == "query-missing") sink += static_cast<long long>(databank::Query("C:\\family", "Name0").size());
      if (op == "next-serial") sink += databank::NextSerial("C:\\family", "Name");
      if (op == "next-serial-by-queries") sink += databank::detail::NextSerialByQueries("C:\\family", "Name");
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("%lld\n", sink);
  return 0;
}
