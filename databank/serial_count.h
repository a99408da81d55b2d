// Counting a serial family, for tests and benchmarks that compare the two
// ways NextSerial counts.
#pragma once

#include <cstdint>
#include <string>

namespace databank::detail {

// NextSerial counting member by member, a Query each, as it does while the
// I/O log is on; its counting from one read must leave the same answer,
// file and caches.
std::int32_t NextSerialByQueries(const std::string& name, const std::string& key);

}  // namespace databank::detail
