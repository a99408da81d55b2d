// The engine's tunables in one place: the production values are the
// defaults; tests change them (and put them back) through TuningScope, to
// reach the paths that only large files or other processors take.
#pragma once

#include <cstdint>

namespace databank::detail {

struct Tuning {
  // The instruction set of the line scan, at most: 3 AVX-512, 2 AVX2,
  // 1 SSE2 (x86), 0 none (every line read through LineReader::Next). The
  // scan uses the lower of this and BestScanLevel().
  int scan_level = 3;
  // NextSerial's count reads ahead in a second thread from this file size on.
  std::uint64_t read_ahead_from = std::uint64_t{4} << 20;
  // From this size on, a scan for one key cuts the file into `split_parts`
  // parts read by as many threads (0: one per processor, at most 4).
  std::uint64_t split_from = std::uint64_t{4} << 20;
  unsigned split_parts = 0;
  // The system refuses every new thread (tests of the fallback).
  bool threads_fail = false;
};

const Tuning& CurrentTuning() noexcept;

// The best line-scan level this processor has.
int BestScanLevel() noexcept;
// The scan level in force: CurrentTuning().scan_level within 0..BestScanLevel().
int ScanLevel() noexcept;

// Puts `tuning` in force for its lifetime; the one before comes back after.
class TuningScope {
 public:
  explicit TuningScope(const Tuning& tuning);
  ~TuningScope();
  TuningScope(const TuningScope&) = delete;
  TuningScope& operator=(const TuningScope&) = delete;

 private:
  Tuning old_;
};

}  // namespace databank::detail
