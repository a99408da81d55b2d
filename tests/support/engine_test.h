// The fixture most engine tests share: a fresh sandbox, the engine set up
// as after its first use (TempDir in the sandbox, RunPath "C:\run"), and one
// databank `db` at `rel` inside the sandbox.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/support/sandbox.h"

namespace oxu_test {

using Log = std::vector<std::string>;

inline std::string UpperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline Log Join(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(std::string rel = "db") : rel(std::move(rel)) {
    databank::State().TempDir = sb.tmp();
    databank::State().RunPath = "C:\\run";
    std::filesystem::create_directories(sb.File(this->rel).parent_path());
    db = sb.Path(this->rel);
  }

  // The databank's raw bytes.
  void Put(const std::string& bytes) { Sandbox::Write(sb.File(rel), bytes); }
  std::string Bytes() { return Sandbox::Read(sb.File(rel)); }
  bool Exists() { return std::filesystem::exists(sb.File(rel)); }
  // The I/O log on, empty.
  void LogOn() { databank::StartIoLog(false); }

  // The four closing lines of one Set of `db`.
  Log SetLog(const std::string& key, const std::string& written, const std::string& notes, int out = 0, int in = 0,
             int inscribed = 0) const {
    return {"Database " + db + " serial " + std::to_string(out) + " Set [" + key + "], [" + written + "]",
            " Methods: " + notes, " Swap serial " + std::to_string(in) + " Set",
            " Bytes inscribed " + std::to_string(inscribed)};
  }
  // The line of a Query of `db` answered from the file on channel 1.
  std::string QueryLine(const std::string& key, const std::string& value) const {
    return "Database " + db + " serial 1 Query [" + key + "] ==>> [" + value + "]";
  }
  // No swap file in the temporary folder (the write lock of folders that
  // cannot hold their own may stay there).
  void ExpectNoSwapFiles() const {
    for (const auto& e : std::filesystem::directory_iterator(sb.tmp()))
      EXPECT_TRUE(Sandbox::IsWriteLock(e.path())) << "left in the temporary folder: " << e.path();
  }

  Sandbox sb;
  std::string rel, db;
};

}  // namespace oxu_test
