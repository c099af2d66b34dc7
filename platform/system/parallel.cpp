#include "platform/system/parallel.hpp"

#include <pthread.h>

#include <algorithm>
#include <memory>

namespace glia::parallel {
namespace {

int thread_count = 1;
std::unique_ptr<tbb::task_arena> arena;

}  // namespace

asynchronous_signals_blocked_t::asynchronous_signals_blocked_t() {
  sigset_t set;
  sigfillset(&set);
  for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
    sigdelset(&set, synchronous);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

asynchronous_signals_blocked_t::~asynchronous_signals_blocked_t() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SetThreads(int count) {
  count = std::max(1, count);
  if (count == thread_count) return;
  thread_count = count;
  arena.reset();
}

void InForkedChild() {
  thread_count = 1;
  // The arena's threads did not come along: destroying it would wait for them.
  (void)arena.release();
}

int Threads() { return thread_count; }

tbb::task_arena& Arena() {
  if (!arena) arena = std::make_unique<tbb::task_arena>(thread_count);
  return *arena;
}

}  // namespace glia::parallel
