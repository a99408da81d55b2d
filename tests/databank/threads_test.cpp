// ForEachPart: the parts of one job in threads, with answers and failures
// taken in part order, as one pass over the parts in order would meet them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "databank/databank.h"
#include "databank/threads.h"
#include "databank/tuning.h"

namespace {

using databank::detail::ForEachPart;

// What one part's work does when ForEachPart calls it: return false, return true as an answer,
// throw, or spin until its stop flag is set.
enum class Does { Finish, Answer, Fail, RunUntilStopped };

struct Case {
  const char* name;
  std::vector<Does> parts;
  // With no answer the result equals the part count, as in "none answers", where three parts give
  // 3.
  int answer;          // ForEachPart's result; -1: it throws
  // Compared with Error::step(), which a Fail part sets to "part i"; left empty where nothing
  // should throw.
  const char* failure;  // the step of the error it throws
};

const Case kCases[] = {
    {"none answers", {Does::Finish, Does::Finish, Does::Finish}, 3, ""},
    {"the first answer in order wins", {Does::Finish, Does::Answer, Does::Answer}, 1, ""},
    {"an answer here stops the others", {Does::Answer, Does::RunUntilStopped, Does::RunUntilStopped}, 0, ""},
    {"an answer before a failure", {Does::Finish, Does::Answer, Does::Fail}, 1, ""},
    {"the first failure in order", {Does::Finish, Does::Fail, Does::Fail}, -1, "part 1"},
    {"a failure before an answer", {Does::Fail, Does::Answer, Does::RunUntilStopped}, -1, "part 0"},
    {"one part", {Does::Answer}, 0, ""},
};

class ForEachPartTest : public ::testing::TestWithParam<bool> {};

// The same cases run twice: with threads allowed and with threads refused through the tuning.
TEST_P(ForEachPartTest, AnswersAndFailuresCountInPartOrder) {
  const bool threads_fail = GetParam();
  databank::detail::Tuning tuning = databank::detail::CurrentTuning();
  tuning.threads_fail = threads_fail;
  // The scope holds the changed tuning for every case below.
  const databank::detail::TuningScope scope(tuning);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.parts.size();
    // Atomics, because parts may run on other threads at once; each counts how often its part ran.
    std::vector<std::atomic<int>> runs(n);
    std::vector<std::atomic<bool>> stopped(n);
    const auto work = [&](std::size_t i, const std::atomic<bool>& stop) {
      ++runs[i];
      switch (c.parts[i]) {
        case Does::Finish: return false;
        case Does::Answer: return true;
        case Does::Fail:
          throw databank::Error(platform::ErrorKind::Other, "part " + std::to_string(i), "", "failed");
        case Does::RunUntilStopped: {
          // The 30-second cap turns a missing stop signal into a failed check below rather than a
          // hung test.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!stop.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
          stopped[i] = stop.load();
          return false;
        }
      }
      return false;
    };
    if (c.answer >= 0) {
      EXPECT_EQ(ForEachPart(n, work), static_cast<std::size_t>(c.answer));
    } else {
      try {
        ForEachPart(n, work);
        ADD_FAILURE() << "no failure thrown";
      } catch (const databank::Error& e) {
        EXPECT_EQ(e.step(), c.failure);
      }
    }
    // Every thread has ended on return: nothing runs on after it.
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LE(runs[i].load(), 1) << "part " << i << " ran twice";
      // Only a part that ran is checked: a part after the answer may never start.
      if (c.parts[i] == Does::RunUntilStopped && runs[i].load() == 1) {
        EXPECT_TRUE(stopped[i].load()) << "part " << i << " was not told to stop";
      }
    }
    // Part 0 runs in every case, whatever the mode.
    EXPECT_EQ(runs[0].load(), 1);
    // With threads refused, parts run here one after another, so with answer 1 of three parts,
    // part 2 never runs.
    if (threads_fail && c.answer >= 0) {
      // Here, in order: nothing after the answer runs.
      for (std::size_t i = static_cast<std::size_t>(c.answer) + 1; i < n; ++i) EXPECT_EQ(runs[i].load(), 0) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadsOrHere, ForEachPartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Names each instance after the mode it tests.
                           return std::string(info.param ? "ThreadsRefused" : "InThreads");
                         });

}  // namespace
