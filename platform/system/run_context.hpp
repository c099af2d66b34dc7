// What the front door that starts a run gives it: its threads, where its progress goes and
// its stop request. Passed to the stages, and from them to the kernels that loop in parallel
// (through Use) or report progress (progress::step_t); nothing of a run is process-wide, so
// runs in two threads of one process keep apart.
#pragma once

#include "platform/system/cancellation.hpp"
#include "platform/system/parallel.hpp"

namespace glia {

namespace progress {
class sink_t;
}  // namespace progress

class run_context_t {
 public:
  // `threads` analysis threads (below 1 counts as 1); the updates of progress steps go to
  // `progress`, or nowhere when it is null.
  explicit run_context_t(int threads, progress::sink_t* progress = nullptr)
      : threads_(threads), progress_(progress) {}
  run_context_t(const run_context_t&) = delete;
  run_context_t& operator=(const run_context_t&) = delete;

  [[nodiscard]] const parallel::threads_t& threads() const { return threads_; }
  [[nodiscard]] progress::sink_t* progress() const { return progress_; }
  [[nodiscard]] cancellation::token_t& cancellation() { return cancellation_; }
  [[nodiscard]] const cancellation::token_t& cancellation() const { return cancellation_; }

  // Calls fn() with the parallel loops of this thread on the run's threads.
  template <class Function>
  decltype(auto) Use(Function&& fn) const {
    return threads_.Use(fn);
  }
  // Throws cancellation::cancelled_t when the run was asked to stop.
  void ThrowIfCancelled() const { cancellation_.ThrowIfRequested(); }

 private:
  parallel::threads_t threads_;
  progress::sink_t* progress_;
  cancellation::token_t cancellation_;
};

}  // namespace glia
