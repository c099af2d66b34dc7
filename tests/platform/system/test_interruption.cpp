// The signal handler of an interrupted run, in forked processes that stand for glialink:
// registered workers are killed and reaped, registered temporary files removed, and the
// process ends by the signal; forked children ignore SIGPIPE.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system/atomic_file.hpp"
#include "platform/system/interruption.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

class Interruption : public ::testing::Test {
 protected:
  // Runs `body` in a forked child and returns its wait status.
  template <class Body>
  static int InChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  testing_support::TempFolder temp_{"glialink-signal"};
  const fs::path& folder_ = temp_.path();
};

TEST_F(Interruption, KillsWorkersRemovesTemporaryFilesAndEndsByTheSignal) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signal_number);
    const int status = InChild([&] {
      interruption::InstallHandlers();
      const pid_t worker = fork();
      if (worker == 0) {
        pause();
        _exit(0);
      }
      const interruption::WorkerRegistration registration(worker);
      if (write(pipe_ends[1], &worker, sizeof worker) != sizeof worker) _exit(2);
      AtomicFile kept(folder_ / "kept.txt");
      std::ofstream(kept.temporary_path()) << "complete";
      kept.Commit();
      AtomicFile unfinished(folder_ / "unfinished.txt");
      AtomicFile moved = std::move(unfinished);  // the duty moves with the file
      std::ofstream(moved.temporary_path()) << "half";
      raise(signal_number);
      _exit(3);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    pid_t worker = 0;
    ASSERT_EQ(read(pipe_ends[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
    // Reaped by the handler: no such process any more, not even a zombie.
    EXPECT_EQ(kill(worker, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
    fs::remove(folder_ / "kept.txt");
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST_F(Interruption, AFinishedWorkerOrFileIsForgotten) {
  const int status = InChild([&] {
    interruption::InstallHandlers();
    {
      const pid_t worker = fork();
      if (worker == 0) _exit(0);
      const interruption::WorkerRegistration registration(worker);
      waitpid(worker, nullptr, 0);
    }
    { const AtomicFile removed(folder_ / "removed.txt"); }
    std::ofstream(folder_ / ".other.part") << "not registered";
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(fs::exists(folder_ / ".other.part"));
  EXPECT_FALSE(fs::exists(folder_ / "removed.txt"));
}

// A forked child writing to a pipe without a reader gets EPIPE instead of dying; the process
// that installed the handler ends by SIGPIPE on its own write.
TEST_F(Interruption, ForkedChildrenIgnoreABrokenPipe) {
  const int status = InChild([] {
    interruption::InstallHandlers();
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) _exit(2);
    close(pipe_ends[0]);
    const pid_t worker = fork();
    if (worker == 0) {
      const bool failed = write(pipe_ends[1], "x", 1) < 0 && errno == EPIPE;
      _exit(failed ? 0 : 4);
    }
    int worker_status = 0;
    waitpid(worker, &worker_status, 0);
    if (!WIFEXITED(worker_status) || WEXITSTATUS(worker_status) != 0) _exit(5);
    (void)!write(pipe_ends[1], "x", 1);
    _exit(6);  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

}  // namespace
}  // namespace glia
