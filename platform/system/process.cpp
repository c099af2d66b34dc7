#include "platform/system/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <system_error>

#include "platform/system/parallel.hpp"

namespace glia::process {

std::string HowEnded(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const char* name = strsignal(signal_number);
    return "was ended by signal " + std::to_string(signal_number) +
           (name != nullptr ? std::string(" (") + name + ")" : std::string());
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended abnormally (wait status " + std::to_string(status) + ")";
}

bool EndedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool Reap(pid_t pid, int& status) noexcept {
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return true;
}

namespace {

// The body of a worker: never returns into the caller's code.
[[noreturn]] void RunWorker(const std::string& name, const std::function<void()>& work) noexcept {
  int status = 0;
  try {
    work();
  } catch (const std::exception& error) {
    std::cerr << name << " failed: " << error.what() << std::endl;
    status = 1;
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

}  // namespace

WorkerGroup::~WorkerGroup() {
  for (const pid_t pid : pending_) {
    kill(pid, SIGKILL);
    int status = 0;
    (void)Reap(pid, status);
  }
}

void WorkerGroup::Reserve(std::size_t count) {
  pending_.reserve(count);
  kill_on_interruption_.reserve(count);
}

void WorkerGroup::Start(const std::string& name, const std::function<void()>& work) {
  // Text still buffered here would otherwise be written again by the worker.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t parent = getpid();
  // A signal between the fork and the registration would end the run and leave the new
  // worker running; deferred until the worker is registered, its handler kills that one too.
  interruption::Deferral deferred;
  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + name);
  if (pid == 0) {
    deferred.End();
    interruption::EndWithParent(parent);
    parallel::InForkedChild();
    RunWorker(name, work);
  }
  pending_.push_back(pid);
  kill_on_interruption_.emplace_back(pid, run_);
}

std::vector<int> WorkerGroup::WaitForAll(
    const std::function<void(std::int64_t ended, std::int64_t total)>& ended) {
  const auto total = static_cast<std::int64_t>(pending_.size());
  std::vector<int> statuses;
  statuses.reserve(pending_.size());
  while (!pending_.empty()) {
    const pid_t pid = pending_.front();
    int status = 0;
    const bool reaped = Reap(pid, status);
    const int error = errno;
    pending_.erase(pending_.begin());
    kill_on_interruption_.erase(kill_on_interruption_.begin());
    if (!reaped)
      throw std::system_error(error, std::generic_category(),
                              "cannot wait for " + kind_ + " process " + std::to_string(pid));
    statuses.push_back(status);
    if (ended) ended(static_cast<std::int64_t>(statuses.size()), total);
  }
  return statuses;
}

}  // namespace glia::process
