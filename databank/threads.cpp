/*
 * Carries failures between threads and starts threads that may be refused. StartThread turns a
 * refusal into false; the threads_fail tuning simulates one.
 */
#include "databank/threads.h"

#include <system_error>
#include <utility>

#include "databank/tuning.h"

namespace databank::detail {

bool StartThread(std::jthread* thread, std::function<void()> work) {
  try {
    if (CurrentTuning().threads_fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    *thread = std::jthread(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// A platform::Error is kept as its fields, to be rebuilt in the waiting thread. Copying those
// fields can itself throw; then the exception in flight is kept unchanged.
void ThreadFailure::Catch() noexcept {
  try {
    throw;
  } catch (const platform::Error& error) {
    try {
      error_ = Fields{error.kind(), error.step(), error.path(), error.reason()};
    } catch (...) {
      other_ = std::current_exception();
    }
  } catch (...) {
    other_ = std::current_exception();
  }
}

void ThreadFailure::Rethrow() {
  if (error_) {
    // The failure is cleared before it is thrown, so a second Rethrow does nothing.
    const Fields f = *std::exchange(error_, std::nullopt);
    throw platform::Error(f.kind, f.step, f.path, f.reason);
  }
  if (other_) std::rethrow_exception(std::exchange(other_, nullptr));
}

}  // namespace databank::detail
