// What the front door that starts a run gives it: its threads, where its progress goes and
// its stop request. Passed to the stages, and from them to the kernels that loop in parallel
// (through Use) or report progress (progress::Step); nothing of a run is process-wide, so
// runs in two threads of one process keep apart.
#pragma once

#include "platform/system/cancellation.hpp"
#include "platform/system/parallel.hpp"

namespace glia {

namespace progress {
class Sink;
}  // namespace progress

class RunContext {
 public:
  // `threads` analysis threads (below 1 counts as 1); the updates of progress steps go to
  // `progress`, or nowhere when it is null.
  explicit RunContext(int threads, progress::Sink* progress = nullptr)
      : threads_(threads), progress_(progress) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  [[nodiscard]] const parallel::ThreadCountGuard& threads() const { return threads_; }
  [[nodiscard]] progress::Sink* progress() const { return progress_; }
  [[nodiscard]] cancellation::Token& cancellation() { return cancellation_; }
  [[nodiscard]] const cancellation::Token& cancellation() const { return cancellation_; }

  // Calls fn() with the parallel loops of this thread on the run's threads.
  template <class Function>
  decltype(auto) Use(Function&& fn) const {
    return threads_.Use(fn);
  }
  // Throws cancellation::Cancelled when the run was asked to stop.
  void ThrowIfCancelled() const { cancellation_.ThrowIfRequested(); }

 private:
  parallel::ThreadCountGuard threads_;
  progress::Sink* progress_;
  cancellation::Token cancellation_;
};

}  // namespace glia
