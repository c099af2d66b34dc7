// Child processes started with fork and exec from an argument vector, never through a shell
// (the worker processes that run a function of this program are in platform/system/process).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glia::child_process {

// How a child ended.
struct Exit {
  int code = 0;    // the exit status when it exited
  int signal = 0;  // the signal that killed it, else 0

  [[nodiscard]] bool succeeded() const { return signal == 0 && code == 0; }
  // "exit status 3", "killed by signal 9 (Killed)".
  [[nodiscard]] std::string Description() const;
};

[[nodiscard]] Exit FromWaitStatus(int status);

// Calls `ended(pid, exit)` for every child of this process that has ended, without waiting for
// those still running.
void ReapEnded(const std::function<void(pid_t, const Exit&)>& ended);

// What to start: `arguments[0]` is the program (looked up in PATH when it holds no '/').
// Standard input is /dev/null; standard output and error go to the files named (created or
// truncated), else stay the parent's. The child gets the signal mask and dispositions of a
// fresh process. With `ends_with_parent` it is sent SIGTERM when the parent dies, so that
// no analysis goes on unwatched after its batch was killed.
struct Command {
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> stdout_path;
  std::optional<std::filesystem::path> stderr_path;
  bool ends_with_parent = false;
};

// Starts the child; throws std::runtime_error when it cannot be started. A program that
// cannot be executed shows as a child that ends with exit status 127, its reason on its
// standard error.
[[nodiscard]] pid_t Start(const Command& command);

// Runs `arguments` to its end with its standard output captured and standard error the
// parent's; the child is killed after `timeout`. Throws std::runtime_error when it cannot be
// started or does not end in time.
struct CapturedOutput {
  Exit exit;
  std::string out;
};
[[nodiscard]] CapturedOutput Captured(const std::vector<std::string>& arguments,
                                      std::chrono::seconds timeout);

}  // namespace glia::child_process
