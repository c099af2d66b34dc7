// Worker processes: forking a child that runs one function of this program and ends, waiting
// for it, and telling how it ended (programs started by exec: platform/system/child_process).
//
// A worker is forked with the handled signals deferred until it is registered with
// interruption, so that an interruption at any moment kills every worker started so far; the
// child takes its own signals at once, is killed when its parent ends and runs its loops on
// one thread (parallel::InForkedChild). Buffered standard
// streams are flushed before each fork: a child writing to standard error would otherwise
// write standard output's pending text a second time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/interruption.hpp"

namespace glia::process {

// How a child ended, from its wait status: "exited with status 1", "was ended by signal 9
// (Killed)", ...
[[nodiscard]] std::string HowEnded(int status);
// Whether the child exited with status 0.
[[nodiscard]] bool EndedWell(int status);

// Waits for `pid` to end, through interruptions; false (errno set) on failure.
[[nodiscard]] bool Reap(pid_t pid, int& status) noexcept;

// The worker processes of one job. Workers not yet waited for when the group goes out of
// scope (an error in the parent) are killed and reaped.
class WorkerGroup {
 public:
  // `kind` names the workers in messages ("vesselness worker"); `run`, when given, the run
  // they work for (interruption::KillWorkers).
  explicit WorkerGroup(std::string kind, const void* run = nullptr)
      : kind_(std::move(kind)), run_(run) {}
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup();

  void Reserve(std::size_t count);

  // Forks a worker that runs `work` and exits: status 0 when it returns, 1 when it throws
  // (after "<name> failed: <reason>" on standard error). Throws std::system_error naming
  // `name` when no process can be started.
  void Start(const std::string& name, const std::function<void()>& work);

  // Waits for every worker in start order and returns their wait statuses in that order;
  // `ended(n, total)` is called as the n-th ends. Throws std::system_error when a wait fails.
  [[nodiscard]] std::vector<int> WaitForAll(
      const std::function<void(std::int64_t ended, std::int64_t total)>& ended = {});

 private:
  std::string kind_;
  const void* run_;
  std::vector<pid_t> pending_;
  std::vector<interruption::WorkerRegistration> kill_on_interruption_;  // as pending_
};

}  // namespace glia::process
