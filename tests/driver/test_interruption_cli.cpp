// glialink interrupted from the outside: SIGINT and SIGTERM during a run, a standard output
// whose reader has gone, and one that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path glialink_c = testing_support::GlialinkExecutable();

// glialink started on params.txt in `folder`, standard output on `out_fd`, standard error
// into the file err.
pid_t Start(const fs::path& folder, int out_fd) {
  const std::string err = (folder / "err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err_fd < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
        chdir(folder.c_str()) != 0)
      _exit(127);
    alarm(600);
    execl(glialink_c.c_str(), glialink_c.c_str(), "params.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

using testing_support::WaitFor;

// The child processes of `pid` now.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; file >> child;) children.push_back(child);
  return children;
}

bool Gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

// Polls `condition` every millisecond for at most `limit`.
template <class Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = 300s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class Interrupted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("glialink-interrupt");
    folder_ = temp_->path();
    example_volume::Options options;
    options.shape = Shape{16, 1024, 1024};
    options.cells = 6;
    const example_volume::ExampleVolume example = example_volume::Generated(options);
    WriteTiffVolume(folder_ / "volume.tif", example.volume);
    parameters_ = example_volume::ParameterFile("volume.tif", options);
  }
  static void TearDownTestSuite() { temp_.reset(); }

  static void WriteParameters(const std::string& extra) {
    std::ofstream(folder_ / "params.txt") << parameters_ << extra;
  }
  static std::string Out() { return testing_support::FileText(folder_ / "out"); }
  static std::string Err() { return testing_support::FileText(folder_ / "err"); }

  // Starts a run with standard output in the file out.
  static pid_t StartIntoFile() {
    const int out = open((folder_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = Start(folder_, out);
    close(out);
    return pid;
  }

  // A run with the enhancement in worker processes, started into files.
  pid_t StartParallelRun() {
    WriteParameters("in_parallel = True\n");
    return StartIntoFile();
  }

  // The four enhancement workers of the run `pid`, once they all run (fewer if they never do).
  std::vector<pid_t> WorkersOf(pid_t pid) {
    std::vector<pid_t> workers;
    Eventually([&] {
      workers = ChildrenOf(pid);
      return workers.size() == 4;
    });
    return workers;
  }

  static std::optional<testing_support::TempFolder> temp_;
  static fs::path folder_;
  static std::string parameters_;
};

std::optional<testing_support::TempFolder> Interrupted::temp_;
fs::path Interrupted::folder_;
std::string Interrupted::parameters_;

// SIGTERM while the workers of the enhancement run: they are killed and reaped, the run ends
// by the signal, and nothing more is printed.
TEST_F(Interrupted, TerminatedWhileWorkersRun) {
  const pid_t pid = StartParallelRun();
  const std::vector<pid_t> workers = WorkersOf(pid);
  ASSERT_EQ(workers.size(), 4u) << Out();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << "\n" << Err();
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  for (const pid_t worker : workers) EXPECT_TRUE(Gone(worker)) << worker;
  // The workers' scale lines at most after the extension header: no count, no end line.
  const std::string out = Out();
  const std::size_t header = out.find("--- Extension Detection\n");
  ASSERT_NE(header, std::string::npos) << out;
  for (const std::string& line : testing_support::Lines(out.substr(header + 24)))
    EXPECT_TRUE(line.starts_with("    scale=")) << line;
  EXPECT_EQ(Err(), "");
}

// A worker killed from outside: the run stops with an error naming it once the workers have
// ended and been reaped; it does not go on without that scale's responses. The worker of the
// largest scale is killed: it smooths longest, so it is still at work when the kill comes.
TEST_F(Interrupted, AKilledWorkerStopsTheRun) {
  const pid_t pid = StartParallelRun();
  const std::vector<pid_t> workers = WorkersOf(pid);
  ASSERT_EQ(workers.size(), 4u) << Out();
  ASSERT_EQ(kill(workers[3], SIGKILL), 0);
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  for (const pid_t worker : workers) EXPECT_TRUE(Gone(worker)) << worker;
  EXPECT_NE(Err().find("glialink: vesselness worker 4 of 4 (scale=3.0) was ended by signal 9"),
            std::string::npos)
      << Err();
  EXPECT_EQ(Out().find("DONE"), std::string::npos);
}

TEST_F(Interrupted, InterruptedDuringASequentialRun) {
  WriteParameters("");
  const pid_t pid = StartIntoFile();
  ASSERT_TRUE(Eventually([&] {
    return Out().find("--- Extension Detection") != std::string::npos;
  })) << Out();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << "\n" << Err();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(Out().find("DONE"), std::string::npos);
  EXPECT_EQ(Err(), "");
}

// Terminated while the results are written: the staging folder and its temporary files go,
// no summary is left. The writing is short, so the signal is sent as soon as the first result
// file shows under its temporary name; a run that finishes before is tried again.
TEST_F(Interrupted, TerminatedWhileWritingResultsLeavesNoTemporaryFile) {
  const fs::path results = folder_ / "results";
  WriteParameters("output_dir = \"results\"\n");
  // The files under `folder` and the hidden staging folders beside results/, recursively.
  const auto written = [&](const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
      if (it->path().filename().string().starts_with(".results.staging-") ||
          it->path().parent_path().filename().string().starts_with(".results.staging-") ||
          it->path().extension() == ".part")
        found.push_back(it->path());
    return found;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove_all(results);
    const pid_t pid = StartIntoFile();
    bool sent = false;
    int status = 0;
    const auto writing_labels = [&] {
      for (const fs::path& file : written(folder_))
        if (file.filename().string().starts_with(".soma_labels.tif.")) return true;
      return false;
    };
    while (true) {
      if (writing_labels()) {
        sent = kill(pid, SIGTERM) == 0;
        status = WaitFor(pid);
        break;
      }
      if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    if (!sent || !WIFSIGNALED(status)) continue;  // finished first
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(written(folder_).empty());
    EXPECT_FALSE(fs::exists(results / "summary.json"));
    EXPECT_EQ(Out().find("DONE"), std::string::npos);
    return;
  }
  GTEST_SKIP() << "the results were always written before the signal could be sent";
}

// Standard output is a pipe whose reader has gone: the run ends quietly by SIGPIPE, at once
// or, when the reader leaves during the run, at the next line (the workers' own lines fail
// without ending them).
TEST_F(Interrupted, ClosedStandardOutputEndsTheRunQuietly) {
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    WriteParameters(parallel ? "in_parallel = True\n" : "");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    pid_t pid = Start(folder_, ends[1]);
    close(ends[1]);
    int status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(Err(), "");

    // `glialink params.txt | head -8`
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid = Start(folder_, ends[1]);
    close(ends[1]);
    std::string read_text;
    char buffer[256];
    while (read_text.find("--- Extension Detection\n") == std::string::npos) {
      const ssize_t n = read(ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      read_text.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << "\n" << Err();
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(Err(), "");
  }
}

TEST_F(Interrupted, StandardOutputThatCannotBeWrittenEndsWithStatusOne) {
  WriteParameters("");
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const pid_t pid = Start(folder_, full);
  close(full);
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(Err().find("glialink: standard output could not be written"), std::string::npos)
      << Err();
}

}  // namespace
}  // namespace glia
