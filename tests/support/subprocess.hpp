// Runs a program of the build as a child process and captures what it prints.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_folder.hpp"

namespace glia::testing_support {

struct ProcessResult {
  int exit_status = -1;  // 128 + signal number when the process was killed
  std::string out;       // standard output
  std::string err;       // standard error
};

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// `program` and `arguments` as execv takes them: an array of pointers to the words, ended by a
// null pointer, and the words it points into.
class ExecArguments {
 public:
  ExecArguments(const std::filesystem::path& program, const std::vector<std::string>& arguments)
      : words_{program.string()} {
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;

  [[nodiscard]] char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Runs `program` with `arguments` in `folder`, with an empty standard input; the child is
// killed after `timeout_seconds`. `in_child`, when given, runs in the child just before the
// program starts (limits, another user); when it returns false the child ends with status 126.
inline ProcessResult Run(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& folder, unsigned timeout_seconds = 300,
                         const std::function<bool()>& in_child = {}) {
  const TempFolder capture_folder("glialink-run");
  const std::filesystem::path& capture = capture_folder.path();
  const std::string out_path = (capture / "out").string();
  const std::string err_path = (capture / "err").string();

  const ExecArguments exec_arguments(program, arguments);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(folder.c_str()) != 0)
      _exit(127);
    if (in_child && !in_child()) _exit(126);
    alarm(timeout_seconds);
    execv(exec_arguments.argv()[0], exec_arguments.argv());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  ProcessResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = FileText(out_path);
  result.err = FileText(err_path);
  return result;
}

// The wait status of the child `pid` once it has ended (waits through interruptions), or -1.
inline int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// The lines of `text`; a final line break ends the last line rather than starting another.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace glia::testing_support
