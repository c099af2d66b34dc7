// The progress line of glialink on a pseudo-terminal: it appears when standard error is a
// terminal, never when standard error is a file, and standard output carries the same bytes
// with and without it (apart from the date and elapsed-time lines).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "platform/system/progress.hpp"
#include "platform/system/run_context.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::FileText;
using testing_support::Lines;

const fs::path glialink_c = testing_support::GlialinkExecutable();

// A drawing of the progress line ("\r", text, clear to end of line) or its erasure ("\r",
// clear to end of line).
const std::regex progress_sequence_c("\r[^\r\n]*\x1b\\[K");

// Which of the program's outputs goes to a file instead of the terminal.
enum class ToFile { nothing, standard_output, standard_error };

struct TerminalRun {
  int exit_status = -1;
  std::string terminal;  // everything the terminal received, as the terminal got it
  std::string file;      // the output sent to a file, if any
};

// Runs glialink with `arguments` in `folder` on a new pseudo-terminal (TERM=xterm), reading
// the terminal until the program closes it.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, const fs::path& folder,
                          ToFile to_file) {
  const std::string file_path = (folder / "redirected.txt").string();
  const testing_support::ExecArguments exec_arguments(glialink_c, arguments);

  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (to_file != ToFile::nothing) {
      const int file = open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int target = to_file == ToFile::standard_output ? 1 : 2;
      if (file < 0 || dup2(file, target) < 0) _exit(127);
    }
    if (setenv("TERM", "xterm", 1) != 0 || chdir(folder.c_str()) != 0) _exit(127);
    alarm(300);
    execv(exec_arguments.argv()[0], exec_arguments.argv());
    _exit(127);
  }
  TerminalRun result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      result.terminal.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EIO once the program has closed its side
  }
  close(terminal);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (to_file != ToFile::nothing) result.file = FileText(file_path);
  return result;
}

// The progress drawings and erasures taken out, and the terminal's line ends turned back
// into plain line breaks.
std::string WithoutProgress(const std::string& terminal) {
  std::string text = std::regex_replace(terminal, progress_sequence_c, "");
  return std::regex_replace(text, std::regex("\r\n"), "\n");
}

// Standard output with the date and elapsed times masked, the lines sorted when the order
// of the scale lines is up to the worker processes.
std::vector<std::string> Comparable(const std::string& out, bool sorted) {
  static const std::regex times_c("(STARTED|DONE): .*|Elapsed Time=.*");
  std::vector<std::string> lines = Lines(out);
  for (std::string& line : lines)
    if (std::regex_match(line, times_c)) line = line.substr(0, line.find_first_of(":="));
  if (sorted) std::sort(lines.begin(), lines.end());
  return lines;
}

// Where the terminal shows a progress line inside a line of standard output, or output
// written over a progress line that was not erased first; empty when neither happens.
std::string WhereLinesMix(const std::string& terminal) {
  bool line_start = true;  // of the lines of standard output
  bool drawn = false;
  std::size_t at = 0;
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), progress_sequence_c);;) {
    const bool more = it != std::sregex_iterator();
    const std::size_t end = more ? static_cast<std::size_t>(it->position()) : terminal.size();
    if (end > at) {
      if (drawn) return "output over a progress line at byte " + std::to_string(at);
      line_start = terminal[end - 1] == '\n';
    }
    if (!more) return "";
    const bool erasure = it->length() == 4;
    if (!erasure && !line_start)
      return "progress inside an output line at byte " + std::to_string(it->position());
    drawn = !erasure;
    at = static_cast<std::size_t>(it->position() + it->length());
    ++it;
  }
}

bool HasProgress(const std::string& text) {
  return text.find("\x1b[K") != std::string::npos &&
         text.find("\rvesselness scale") != std::string::npos;
}

// What a new pseudo-terminal receives from progress steps in a child of this test whose
// standard error is the terminal and TERM `term`: the child, the first process to ask, draws
// the step "owner"; with `with_worker`, a process forked from it then draws the step "worker"
// while the owner's line is shown, and erases it.
std::string DrawnByProgressSteps(const char* term, bool with_worker) {
  const auto past_redraw_interval = [] { usleep(150'000); };
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || setenv("TERM", term, 1) != 0) _exit(127);
    progress::TerminalSink terminal_sink;
    const RunContext context(1, &terminal_sink);
    progress::Step owner(context, "owner");
    past_redraw_interval();
    owner.Update(1, 2);
    if (with_worker) {
      const pid_t worker = fork();
      if (worker == 0) {
        {
          progress::Step step(context, "worker");
          past_redraw_interval();
          step.Update(1, 2);
        }
        _exit(0);
      }
      int status = 0;
      if (worker < 0 || waitpid(worker, &status, 0) != worker) _exit(127);
    }
    _exit(0);  // the owner's line stays: its erasure is not under test
  }
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  close(terminal);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return received;
}

// Only the first process to ask draws, and only on a terminal that can clear a line.
TEST(ProgressLine, IsDrawnByTheFirstProcessOnlyAndNotOnADumbTerminal) {
  const std::string owner_line = "\rowner 1 / 2\x1b[K";
  struct Case {
    const char* term;
    bool with_worker;
    std::string received;
  };
  const Case cases[] = {
      {"xterm", false, owner_line},
      {"xterm", true, owner_line},  // nothing from the worker, not even an erasure
      {"dumb", false, ""},
      {"dumb", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.term + (c.with_worker ? " with a worker" : ""));
    EXPECT_EQ(DrawnByProgressSteps(c.term, c.with_worker), c.received);
  }
}

class TerminalProgress : public ::testing::TestWithParam<bool> {
 protected:
  // The default example volume: its enhancement scales take long enough to be drawn.
  static void SetUpTestSuite() {
    temp_.emplace("glialink-tty");
    folder_ = temp_->path();
    const example_volume::Options options;
    WriteTiffVolume(folder_ / "volume.tif", example_volume::Generated(options).volume,
                    TiffCompression::none);
    const std::string params = example_volume::ParameterFile("volume.tif", options);
    std::ofstream(folder_ / "sequential.txt") << params;
    std::ofstream(folder_ / "parallel.txt") << params << "in_parallel = True\n";
  }
  static void TearDownTestSuite() { temp_.reset(); }

  [[nodiscard]] static std::string Params() {
    return GetParam() ? "parallel.txt" : "sequential.txt";
  }
  // Standard output of a run with both outputs in files, once per parameter file.
  [[nodiscard]] static const std::vector<std::string>& PlainOutput() {
    std::optional<std::vector<std::string>>& plain = plain_[GetParam() ? 1 : 0];
    if (!plain) {
      const testing_support::ProcessResult run =
          testing_support::Run(glialink_c, {Params()}, folder_);
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err, "");  // standard error a file: no progress at all
      plain = Comparable(run.out, GetParam());
    }
    return *plain;
  }

  static inline std::optional<testing_support::TempFolder> temp_;
  static inline fs::path folder_;
  static inline std::optional<std::vector<std::string>> plain_[2];
};

TEST_P(TerminalProgress, BothOnTheTerminalTheLinesStayApart) {
  const TerminalRun run = RunOnTerminal({Params()}, folder_, ToFile::nothing);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(HasProgress(run.terminal)) << run.terminal;
  EXPECT_EQ(WhereLinesMix(run.terminal), "") << run.terminal;
  EXPECT_EQ(Comparable(WithoutProgress(run.terminal), GetParam()), PlainOutput());
}

TEST_P(TerminalProgress, StandardOutputToAFileIsUnchanged) {
  const TerminalRun run = RunOnTerminal({Params()}, folder_, ToFile::standard_output);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(HasProgress(run.terminal)) << run.terminal;
  EXPECT_EQ(WithoutProgress(run.terminal), "") << "only progress on standard error";
  EXPECT_EQ(Comparable(run.file, GetParam()), PlainOutput());
}

TEST_P(TerminalProgress, StandardErrorToAFileGetsNothing) {
  const TerminalRun run = RunOnTerminal({Params()}, folder_, ToFile::standard_error);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.file, "");
  EXPECT_EQ(run.terminal.find('\x1b'), std::string::npos);
  EXPECT_EQ(Comparable(std::regex_replace(run.terminal, std::regex("\r\n"), "\n"), GetParam()),
            PlainOutput());
}

INSTANTIATE_TEST_SUITE_P(Enhancement, TerminalProgress, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "parallel" : "sequential"; });

}  // namespace
}  // namespace glia
