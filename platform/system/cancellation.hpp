// Stopping an analysis that runs inside a longer-lived process (the Python module) on request
// from another thread: each run has a token that the analysis reads at its progress points
// and between its stages, where it throws Cancelled; unwinding then frees everything the
// analysis holds. The command line never requests it (its signals end the process instead,
// see interruption.hpp), so there it costs one load of the flag per check.
#pragma once

#include <atomic>
#include <stdexcept>

namespace glia::cancellation {

// What a cancelled analysis throws.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("the analysis was cancelled") {}
};

// The stop request of one run.
class Token {
 public:
  // Asks the run to stop at its next check; from any thread, and async-signal-safe. The
  // request stays until Clear.
  void Request() noexcept { requested_.store(true); }
  // Forgets a request.
  void Clear() noexcept { requested_.store(false); }
  [[nodiscard]] bool Requested() const noexcept {
    return requested_.load(std::memory_order_relaxed);
  }
  // Throws Cancelled when a request is pending.
  void ThrowIfRequested() const {
    if (Requested()) throw Cancelled();
  }

 private:
  std::atomic<bool> requested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace glia::cancellation
