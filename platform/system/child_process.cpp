#include "platform/system/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace glia::child_process {
namespace {

// Writes `text` to standard error from a forked child (only async-signal-safe calls).
void ChildFailure(const char* what, const char* program) {
  const char* reason = strerror(errno);
  for (const char* piece : {"glialink-batch: cannot ", what, " ", program, ": ", reason, "\n"})
    if (write(STDERR_FILENO, piece, strlen(piece)) < 0) break;
  _exit(127);
}

void Redirect(const char* path, int flags, int target, const char* program) {
  const int descriptor = open(path, flags, 0644);
  if (descriptor < 0 || dup2(descriptor, target) < 0) ChildFailure("open the output of", program);
  close(descriptor);
}

}  // namespace

std::string Exit::Description() const {
  if (signal != 0) {
    const char* name = strsignal(signal);
    return "killed by signal " + std::to_string(signal) +
           (name != nullptr ? " (" + std::string(name) + ")" : std::string());
  }
  return "exit status " + std::to_string(code);
}

Exit FromWaitStatus(int status) {
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, 0};
}

void ReapEnded(const std::function<void(pid_t, const Exit&)>& ended) {
  while (true) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    ended(pid, FromWaitStatus(status));
  }
}

pid_t Start(const Command& command) {
  if (command.arguments.empty()) throw std::logic_error("child_process::Start: no program");
  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are made.
  std::vector<std::string> words = command.arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = command.stdout_path ? command.stdout_path->string() : "";
  const std::string err = command.stderr_path ? command.stderr_path->string() : "";
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start a process: ") + strerror(errno));
  if (pid > 0) return pid;

  if (command.ends_with_parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) ChildFailure("watch the parent of", argv[0]);
    if (getppid() != parent) _exit(128 + SIGTERM);  // the parent is already gone
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) std::signal(signal, SIG_DFL);
  Redirect("/dev/null", O_RDONLY, STDIN_FILENO, argv[0]);
  if (!out.empty()) Redirect(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO, argv[0]);
  if (!err.empty()) Redirect(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO, argv[0]);
  execvp(argv[0], argv.data());
  ChildFailure("run", argv[0]);
  return -1;  // not reached
}

CapturedOutput Captured(const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot create a pipe: ") + strerror(errno));
  // The child's standard output is the pipe's write end, passed as /proc/self/fd/N so that
  // Start can open it like a file.
  Command command{arguments, "/proc/self/fd/" + std::to_string(pipe_ends[1]), std::nullopt, true};
  pid_t pid = -1;
  try {
    pid = Start(command);
  } catch (...) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    throw;
  }
  close(pipe_ends[1]);

  CapturedOutput result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open_end = true;
  while (open_end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{pipe_ends[0], POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      open_end = false;
    else
      result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_ends[0]);

  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR)
      throw std::runtime_error(std::string("cannot wait for ") + arguments[0] + ": " +
                               strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      throw std::runtime_error(arguments[0] + " did not finish within " +
                               std::to_string(timeout.count()) + " s; it was stopped");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.exit = FromWaitStatus(status);
  return result;
}

}  // namespace glia::child_process
