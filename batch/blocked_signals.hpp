// The signals a runner of child processes waits for, taken synchronously.
#pragma once

#include <signal.h>

#include <chrono>
#include <csignal>
#include <ctime>

namespace glia {

// While alive, the signals the runner waits for are blocked, so that sigtimedwait takes
// them; SIGCHLD is back to its default (an inherited "ignore" would reap the children).
class BlockedSignals {
 public:
  BlockedSignals() {
    std::signal(SIGCHLD, SIG_DFL);
    sigemptyset(&set_);
    for (const int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, signal);
    sigprocmask(SIG_BLOCK, &set_, &previous_);
  }
  ~BlockedSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

  // The next signal of the set within `timeout`, or 0.
  [[nodiscard]] int Wait(std::chrono::milliseconds timeout) const {
    const timespec wait{static_cast<time_t>(timeout.count() / 1000),
                        static_cast<long>(timeout.count() % 1000) * 1000000L};
    const int signal = sigtimedwait(&set_, nullptr, &wait);
    return signal < 0 ? 0 : signal;
  }

 private:
  sigset_t set_;
  sigset_t previous_;
};

}  // namespace glia
