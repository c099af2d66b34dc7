#include "platform/system/parallel.hpp"

#include <pthread.h>

namespace glia::parallel {

AsynchronousSignalsBlocked::AsynchronousSignalsBlocked() {
  sigset_t set;
  sigfillset(&set);
  for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
    sigdelset(&set, synchronous);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

AsynchronousSignalsBlocked::~AsynchronousSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

// The forking thread is the child's only one; the arena's threads did not come along, and
// the arena is never destroyed there (a worker ends by _exit).
void InForkedChild() { detail::current = nullptr; }

}  // namespace glia::parallel
