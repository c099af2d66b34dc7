// Ending a run that is interrupted: SIGINT, SIGTERM, SIGHUP, or SIGPIPE when standard output
// is a pipe whose reader has gone (`glialink p.txt | head -1`).
//
// The handler kills and reaps the worker processes registered here, removes the temporary
// files registered here, and ends the process by the same signal with its default action, so
// that the caller sees the conventional status (128 + the signal number) and nothing more
// is written to standard output. Everything it does is async-signal-safe: it never returns
// into the interrupted code, so no stage needs to check for interruption.
//
// Forked children inherit the handler; in them SIGPIPE is ignored (the write fails instead,
// and their parent meets the closed pipe on its own next write), and the other signals end
// them at once with their default action.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace glia::interruption {

namespace detail {
struct TemporaryFileNode;  // one registered path
}  // namespace detail

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE in this process, which becomes
// the one that cleans up. Call once, early in main.
void InstallHandlers();

// From now on a write to a pipe or socket without a reader fails with EPIPE instead of
// raising SIGPIPE; for the end of a run, when standard output is no longer written.
void IgnoreBrokenPipes();

// Called in a forked child first: the child is killed (SIGKILL) when `parent` ends, however it
// ends, and ends at once when `parent` has already gone. Covers the moment between fork and
// registration, and a parent killed outright.
void EndWithParent(pid_t parent);

// Kills (SIGKILL) every registered worker process and leaves reaping them to the code that
// forked them, whose wait then ends at once; for a cancellation requested from another thread
// of a process that keeps running (platform/system/cancellation). Async-signal-safe.
void KillWorkers() noexcept;
// The same for the workers registered for `run` alone, so that stopping one run leaves the
// workers of another in the same process alone.
void KillWorkers(const void* run) noexcept;

// While alive, the handled signals wait (in this thread); one that came meanwhile is taken
// when the deferral ends. For steps that must not be cut in two, such as creating a file and
// registering it, or forking a worker and registering it.
class Deferral {
 public:
  Deferral();
  ~Deferral();
  // Ends the deferral now. For a child forked during it: the child inherits the blocked
  // signals but none of those waiting in its parent, and must take its own at once.
  void End();
  Deferral(const Deferral&) = delete;
  Deferral& operator=(const Deferral&) = delete;

 private:
  sigset_t previous_;
};

// While alive, `pid` is killed (SIGKILL) and reaped when the run is interrupted. Only the
// process that forked it may register it; `run` names the run it works for (KillWorkers).
class WorkerRegistration {
 public:
  explicit WorkerRegistration(pid_t pid, const void* run = nullptr);
  ~WorkerRegistration();
  WorkerRegistration(WorkerRegistration&& other) noexcept;
  WorkerRegistration& operator=(WorkerRegistration&& other) noexcept;
  WorkerRegistration(const WorkerRegistration&) = delete;
  WorkerRegistration& operator=(const WorkerRegistration&) = delete;

 private:
  int slot_ = -1;  // -1 when every slot was taken: the worker is then not killed
};

// While alive, the file at `path` is removed when the run is interrupted; when `path` is a
// folder, the files in it and then the folder are. The path is copied; moving the
// registration moves the duty.
class TemporaryFileRegistration {
 public:
  explicit TemporaryFileRegistration(const std::string& path);
  ~TemporaryFileRegistration();
  TemporaryFileRegistration(TemporaryFileRegistration&& other) noexcept;
  TemporaryFileRegistration& operator=(TemporaryFileRegistration&& other) noexcept;
  TemporaryFileRegistration(const TemporaryFileRegistration&) = delete;
  TemporaryFileRegistration& operator=(const TemporaryFileRegistration&) = delete;

 private:
  void Release() noexcept;

  std::unique_ptr<detail::TemporaryFileNode> node_;
};

}  // namespace glia::interruption
