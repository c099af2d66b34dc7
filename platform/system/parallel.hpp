// Loops split over the threads of a run (oneTBB). A loop body works on a range of indices
// whose outputs do not depend on one another, and every index is computed by the same code
// whatever the split, so no result depends on the thread count: only the order in which
// independent pieces run changes.
//
// Each run owns its threads (threads_t, an arena of its own, held by its run context): the
// loops a thread calls while it works for that run (threads_t::Use) run there, and loops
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

class threads_t;

namespace detail {
// The threads the loops of this thread run on; none outside a run.
inline thread_local const threads_t* current = nullptr;
}  // namespace detail

// Makes `threads` this thread's for its lifetime, then restores the previous ones.
class in_use_t {
 public:
  explicit in_use_t(const threads_t* threads) : previous_(detail::current) {
    detail::current = threads;
  }
  ~in_use_t() { detail::current = previous_; }
  in_use_t(const in_use_t&) = delete;
  in_use_t& operator=(const in_use_t&) = delete;

 private:
  const threads_t* previous_;
};

// The threads of one run: `count` of them (values below 1 count as 1), started on first use.
class threads_t {
 public:
  explicit threads_t(int count) : count_(count < 1 ? 1 : count), arena_(count_) {}
  threads_t(const threads_t&) = delete;
  threads_t& operator=(const threads_t&) = delete;

  [[nodiscard]] int count() const { return count_; }

  // Calls fn() with the loops of this thread, and of the loops they start, on these threads.
  template <class Function>
  decltype(auto) Use(Function&& fn) const {
    const in_use_t in_use(this);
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
  const threads_t* threads = detail::current;
  if (threads == nullptr || threads->count() <= 1 || n <= grain) {
    body(std::int64_t{0}, n);
    return;
  }
  const asynchronous_signals_blocked_t blocked;  // workers it starts inherit the mask
  threads->arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, n, static_cast<std::size_t>(grain)),
                      [&](const tbb::blocked_range<std::int64_t>& piece) {
                        // A worker thread's own loops run on the same threads.
                        const in_use_t in_use(threads);
                        body(piece.begin(), piece.end());
                      });
  });
}

}  // namespace glia::parallel
