#include "platform/system/parallel.hpp"

#include <pthread.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <csignal>
#include <memory>

namespace glia::parallel {
namespace {

// The arena's worker threads block the asynchronous signals, so that a signal sent to the
// process always reaches the thread that runs the analysis: its handlers, and a thread that
// blocks SIGINT and SIGTERM to wait for them (the figure viewer), see every one.
class signal_blocking_observer_t : public tbb::task_scheduler_observer {
 public:
  explicit signal_blocking_observer_t(tbb::task_arena& arena)
      : tbb::task_scheduler_observer(arena) {
    observe(true);
  }
  ~signal_blocking_observer_t() override { observe(false); }

  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    sigset_t set;
    sigfillset(&set);
    for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
      sigdelset(&set, synchronous);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
};

struct threads_t {
  explicit threads_t(int count) : arena(count), observer(arena) {}
  tbb::task_arena arena;
  signal_blocking_observer_t observer;
};

int thread_count = 1;
std::unique_ptr<threads_t> threads;

}  // namespace

void SetThreads(int count) {
  count = std::max(1, count);
  if (count == thread_count) return;
  thread_count = count;
  threads.reset();
}

void InForkedChild() {
  thread_count = 1;
  // The arena's threads did not come along: destroying it would wait for them.
  (void)threads.release();
}

int Threads() { return thread_count; }

tbb::task_arena& Arena() {
  if (!threads) threads = std::make_unique<threads_t>(thread_count);
  return threads->arena;
}

}  // namespace glia::parallel
