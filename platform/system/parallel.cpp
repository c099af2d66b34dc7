#include "platform/system/parallel.hpp"

#include <pthread.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <csignal>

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
// Never destroyed at exit: worker threads may still hold the observer then, and it would
// be left behind half released. A change of the thread count replaces it.
threads_t* threads = nullptr;
threads_t* left_to_the_parent = nullptr;  // in a forked child: the parent's arena

}  // namespace

void SetThreads(int count) {
  count = std::max(1, count);
  if (count == thread_count) return;
  thread_count = count;
  delete threads;
  threads = nullptr;
}

void InForkedChild() {
  thread_count = 1;
  // The arena's threads did not come along: destroying it would wait for them.
  left_to_the_parent = threads;
  threads = nullptr;
}

int Threads() { return thread_count; }

tbb::task_arena& Arena() {
  if (threads == nullptr) threads = new threads_t(thread_count);
  return threads->arena;
}

}  // namespace glia::parallel
