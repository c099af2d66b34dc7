// Loops split over the analysis threads (oneTBB). A loop body works on a range of indices
// whose outputs do not depend on one another, and every index is computed by the same code
// whatever the split, so no result depends on the thread count: only the order in which
// independent pieces run changes.
//
// Worker threads never take a signal: they are started while the thread that asks for them
// blocks the asynchronous signals, and keep that mask, so a signal sent to the process
// always reaches the thread that runs the analysis, where its handlers run and where signals
// are deferred or waited for (the figure viewer waits for SIGINT and SIGTERM).
//
// The thread count is set once at the start of a run. A process forked from one that used
// threads (the vesselness worker processes) calls InForkedChild: its loops then run inline
// and never enter the thread library, which is not safe to use after fork.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <csignal>
#include <cstdint>

namespace glia::parallel {

// Sets the number of threads of the loops below (values below 1 count as 1).
void SetThreads(int count);
[[nodiscard]] int Threads();

// One thread from now on, in a child process just forked: the parent's arena is left alone.
void InForkedChild();

// The arena of Threads() threads the loops run in.
[[nodiscard]] tbb::task_arena& Arena();

// Blocks the asynchronous signals in this thread for its lifetime, then restores the mask:
// a signal that arrives meanwhile is taken when the mask is restored.
class asynchronous_signals_blocked_t {
 public:
  asynchronous_signals_blocked_t();
  ~asynchronous_signals_blocked_t();
  asynchronous_signals_blocked_t(const asynchronous_signals_blocked_t&) = delete;
  asynchronous_signals_blocked_t& operator=(const asynchronous_signals_blocked_t&) = delete;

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
  if (Threads() <= 1 || n <= grain) {
    body(std::int64_t{0}, n);
    return;
  }
  const asynchronous_signals_blocked_t blocked;  // workers it starts inherit the mask
  Arena().execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::int64_t>(0, n, static_cast<std::size_t>(grain)),
        [&](const tbb::blocked_range<std::int64_t>& piece) { body(piece.begin(), piece.end()); });
  });
}

}  // namespace glia::parallel
