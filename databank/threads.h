// Work shared among threads: a failure carried from one thread to
// another, starting a thread where the system allows it, and the parts of
// a large file read at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace databank::detail {

// A failure in another thread, thrown again in the thread that waits for
// it: a platform::Error as the same error naming the waiting thread's
// operations (as a failure of its own would), anything else as it was.
class ThreadFailure {
 public:
  // In a catch block of the other thread.
  void Catch() noexcept;
  explicit operator bool() const noexcept { return error_.has_value() || other_ != nullptr; }
  // Throws it, if any, and forgets it.
  void Rethrow();

 private:
  struct Fields {
    platform::ErrorKind kind;
    std::string step, path, reason;
  };
  std::optional<Fields> error_;
  std::exception_ptr other_;
};

// Starts `work` in a new thread; false, with nothing started, when the
// system refuses one: the caller then does the work itself.
bool StartThread(std::jthread* thread, std::function<void()> work);

// Runs `work(i, stop)` for the parts i = 0 .. count - 1 of one job: part 0
// in this thread, the others in threads of their own (a part whose thread
// the system refuses runs here, in its turn after part 0). `work` returns
// true when the parts after its own are no longer needed; those are then
// told to stop (`stop`, which their work should look at now and then) and
// what they did no longer counts. Returns the first part, in order, whose
// work returned true; `count` when none did.
//
// Failures count in part order too: the first part that failed before any
// part returned true has its failure thrown here, as one pass over the
// parts in order would have met it first. Every thread has ended when
// ForEachPart returns or throws.
template <typename Work>
std::size_t ForEachPart(std::size_t count, Work&& work) {
  struct Part {
    std::atomic<bool> stop{false};
    bool done = false;
    ThreadFailure failure;
  };
  std::unique_ptr<Part[]> parts(new Part[count]);
  const auto stop_after = [&](std::size_t i) {
    for (std::size_t j = i + 1; j < count; ++j) parts[j].stop.store(true, std::memory_order_relaxed);
  };
  // Declared after `parts`, so joined before it goes: on every way out the
  // threads are told to stop and waited for. `done` and `failure` are read
  // only after a join, which makes a thread's writes visible here; the stop
  // flags need no more than relaxed order, since a part that misses one only
  // reads on a little longer.
  struct Joiner {
    std::vector<std::jthread> threads;
    std::function<void()> stop_all;
    ~Joiner() {
      stop_all();
      for (std::jthread& thread : threads)
        if (thread.joinable()) thread.join();
    }
  } joiner{std::vector<std::jthread>(count), [&] { stop_after(0); }};

  std::vector<char> here(count, 0);  // parts whose thread the system refused
  for (std::size_t i = 1; i < count; ++i) {
    here[i] = !StartThread(&joiner.threads[i], [&, i] {
      Part& part = parts[i];
      try {
        part.done = work(i, static_cast<const std::atomic<bool>&>(part.stop));
      } catch (...) {
        part.failure.Catch();
      }
      if (part.done || part.failure) stop_after(i);
    });
  }
  for (std::size_t i = 0; i < count; ++i) {
    Part& part = parts[i];
    if (i == 0 || here[i]) {
      part.done = work(i, static_cast<const std::atomic<bool>&>(part.stop));
    } else {
      joiner.threads[i].join();
      part.failure.Rethrow();
    }
    if (part.done) return i;
  }
  return count;
}

}  // namespace databank::detail
