#include "platform/system/interruption.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <utility>

namespace glia::interruption {

// Registered temporary files: a list that only the main thread changes, read by the handler.
// A node is marked dead before it is unlinked and freed, and the handler never returns into
// the code it interrupted, so it never reads a freed node.
struct detail::TemporaryFileNode {
  std::string path;
  std::atomic<bool> live{true};
  std::atomic<detail::TemporaryFileNode*> next{nullptr};
};

namespace {

constexpr std::array handled_signals_c{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<pid_t> owner_pid{0};
std::array<std::atomic<pid_t>, 256> worker_pids{};
// The run each registered worker works for, slot by slot; null when none was named.
std::array<std::atomic<const void*>, 256> worker_runs{};
std::atomic<detail::TemporaryFileNode*> first_file{nullptr};
// Registrations from several threads (analyses side by side) change the list one at a time;
// the handler only reads it.
std::mutex file_list_changes;

static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);

// Ends the process by `signal_number` with its default action.
[[noreturn]] void EndBy(int signal_number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the default action of these signals ends
}

// Removes a registered folder: the files in it, then the folder. With system calls only, as a
// signal handler may; a folder that holds folders is left.
void RemoveFolderOfFiles(const char* path) {
  const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  alignas(8) static char entries[4096];
  while (true) {
    const long bytes = syscall(SYS_getdents64, folder, entries, sizeof entries);
    if (bytes <= 0) break;
    for (long at = 0; at < bytes;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      const char* name = entry->d_name;
      const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
      if (!dots) unlinkat(folder, name, 0);
      at += entry->d_reclen;
    }
  }
  close(folder);
  rmdir(path);
}

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  if (getpid() != owner_pid.load()) {
    if (signal_number == SIGPIPE) {  // a worker: its write fails with EPIPE instead
      errno = saved_errno;
      return;
    }
    EndBy(signal_number);
  }
  KillWorkers();
  for (auto& slot : worker_pids)
    if (const pid_t pid = slot.load(); pid > 0)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  for (auto* node = first_file.load(); node != nullptr; node = node->next.load())
    if (node->live.load() && unlink(node->path.c_str()) != 0 && (errno == EISDIR || errno == EPERM))
      RemoveFolderOfFiles(node->path.c_str());
  EndBy(signal_number);
}

}  // namespace

void InstallHandlers() {
  owner_pid.store(getpid());
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // A second signal waits while the first one cleans up.
  for (const int signal_number : handled_signals_c) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : handled_signals_c) sigaction(signal_number, &action, nullptr);
}

void KillWorkers() noexcept {
  for (auto& slot : worker_pids)
    if (const pid_t pid = slot.load(); pid > 0) kill(pid, SIGKILL);
}

void KillWorkers(const void* run) noexcept {
  for (std::size_t i = 0; i < worker_pids.size(); ++i)
    if (const pid_t pid = worker_pids[i].load(); pid > 0 && worker_runs[i].load() == run)
      kill(pid, SIGKILL);
}

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

Deferral::Deferral() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : handled_signals_c) sigaddset(&set, signal_number);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

Deferral::~Deferral() { End(); }

void Deferral::End() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void EndWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
}

WorkerRegistration::WorkerRegistration(pid_t pid, const void* run) {
  for (std::size_t i = 0; i < worker_pids.size(); ++i) {
    // Claimed first (-1 is never killed), then its run, then the pid: a KillWorkers(run) that
    // sees the pid sees its run too.
    pid_t free_slot = 0;
    if (worker_pids[i].compare_exchange_strong(free_slot, -1)) {
      worker_runs[i].store(run);
      worker_pids[i].store(pid);
      slot_ = static_cast<int>(i);
      return;
    }
  }
}

WorkerRegistration::~WorkerRegistration() {
  if (slot_ >= 0) worker_pids[static_cast<std::size_t>(slot_)].store(0);
}

WorkerRegistration::WorkerRegistration(WorkerRegistration&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

WorkerRegistration& WorkerRegistration::operator=(WorkerRegistration&& other) noexcept {
  if (this != &other) {
    if (slot_ >= 0) worker_pids[static_cast<std::size_t>(slot_)].store(0);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

TemporaryFileRegistration::TemporaryFileRegistration(const std::string& path)
    : node_(std::make_unique<detail::TemporaryFileNode>()) {
  node_->path = path;
  const std::lock_guard lock(file_list_changes);
  node_->next.store(first_file.load());
  first_file.store(node_.get());
}

TemporaryFileRegistration::~TemporaryFileRegistration() { Release(); }

TemporaryFileRegistration::TemporaryFileRegistration(TemporaryFileRegistration&& other) noexcept
    : node_(std::move(other.node_)) {}

TemporaryFileRegistration& TemporaryFileRegistration::operator=(
    TemporaryFileRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    node_ = std::move(other.node_);
  }
  return *this;
}

void TemporaryFileRegistration::Release() noexcept {
  if (!node_) return;
  node_->live.store(false);
  const std::lock_guard lock(file_list_changes);
  std::atomic<detail::TemporaryFileNode*>* link = &first_file;
  while (link->load() != node_.get()) link = &link->load()->next;
  link->store(node_->next.load());
  node_.reset();
}

}  // namespace glia::interruption
