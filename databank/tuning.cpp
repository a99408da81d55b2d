/*
 * Keeps the one Tuning in force. TuningScope swaps in another and restores the previous one on
 * destruction.
 */
#include "databank/tuning.h"

#include <algorithm>

namespace databank::detail {
namespace {

Tuning tuning;

}  // namespace

const Tuning& CurrentTuning() noexcept { return tuning; }

int ScanLevel() noexcept { return std::clamp(tuning.scan_level, 0, BestScanLevel()); }

TuningScope::TuningScope(const Tuning& t) : old_(tuning) { tuning = t; }
TuningScope::~TuningScope() { tuning = old_; }

}  // namespace databank::detail
