// Loops split over the threads of a run (oneTBB). A loop body works on a range of indices
// whose outputs do not depend on one another, and every index is computed by the same code
// whatever the split, so no result depends on the thread count: only the order in which
// independent pieces run changes.
//
// Each run owns its threads (ThreadCountGuard, an arena of its own, held by its run context): the
// loops a thread calls while it works for that run (ThreadCountGuard::Use) run there, and loops
// called outside any run run inline. Two runs in one process thus never share or reset each
// other's threads.
//
// Worker threads never take a signal: they are started while the thread that asks for them
// blocks the asynchronous signals, and keep that mask, so a signal sent to the process
// always reaches the thread that runs the analysis, where its handlers run and where signals
// are deferred or waited for (the figure viewer waits for SIGINT and SIGTERM).
//
// A process forked from one that used threads (the vesselness worker processes) calls
// InForkedChild: its loops then run inline and never enter the thread library, which is not
// safe to use after fork.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <csignal>
#include <cstdint>

namespace glia::parallel {

class ThreadCountGuard;

namespace detail {
// The threads the loops of this thread run on; none outside a run.
inline thread_local const ThreadCountGuard* current = nullptr;
}  // namespace detail

// Makes `threads` this thread's for its lifetime, then restores the previous ones.
class InUse {
 public:
  explicit InUse(const ThreadCountGuard* threads) : previous_(detail::current) {
    detail::current = threads;
  }
  ~InUse() { detail::current = previous_; }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  const ThreadCountGuard* previous_;
};

// The threads of one run: `count` of them (values below 1 count as 1), started on first use.
class ThreadCountGuard {
 public:
  explicit ThreadCountGuard(int count) : count_(count < 1 ? 1 : count), arena_(count_) {}
  ThreadCountGuard(const ThreadCountGuard&) = delete;
  ThreadCountGuard& operator=(const ThreadCountGuard&) = delete;

  [[nodiscard]] int count() const { return count_; }

  // Calls fn() with the loops of this thread, and of the loops they start, on these threads.
  template <class Function>
  decltype(auto) Use(Function&& fn) const {
    const InUse in_use(this);
    return fn();
  }

  // The arena the loops run in.
  [[nodiscard]] tbb::task_arena& arena() const { return arena_; }

 private:
  int count_;
  mutable tbb::task_arena arena_;
};

// The thread count of the loops this thread calls now: its run's, or 1 outside a run.
[[nodiscard]] inline int Threads() {
  return detail::current != nullptr ? detail::current->count() : 1;
}

// One thread from now on, in a child process just forked: the parent's arena is left alone.
void InForkedChild();

// Blocks the asynchronous signals in this thread for its lifetime, then restores the mask:
// a signal that arrives meanwhile is taken when the mask is restored.
class AsynchronousSignalsBlocked {
 public:
  AsynchronousSignalsBlocked();
  ~AsynchronousSignalsBlocked();
  AsynchronousSignalsBlocked(const AsynchronousSignalsBlocked&) = delete;
  AsynchronousSignalsBlocked& operator=(const AsynchronousSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Calls body(begin, end) on consecutive pieces of [0, n), each of at least `grain` indices
// where n allows, on up to Threads() threads; inline when that is one thread or one piece.
// An exception a piece throws cancels the pieces not yet started and is rethrown here.
template <class Body>
void For(std::int64_t n, std::int64_t grain, const Body& body) {
  if (n <= 0) return;
  if (grain < 1) grain = 1;
  const ThreadCountGuard* threads = detail::current;
  if (threads == nullptr || threads->count() <= 1 || n <= grain) {
    body(std::int64_t{0}, n);
    return;
  }
  const AsynchronousSignalsBlocked blocked;  // workers it starts inherit the mask
  threads->arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, n, static_cast<std::size_t>(grain)),
                      [&](const tbb::blocked_range<std::int64_t>& piece) {
                        // A worker thread's own loops run on the same threads.
                        const InUse in_use(threads);
                        body(piece.begin(), piece.end());
                      });
  });
}

}  // namespace glia::parallel
