// Worker processes: their end as the parent sees it, the order of their statuses, the
// cleanup of workers left running, and standard output written once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/process.hpp"

namespace glia::process {
namespace {

TEST(Process, WorkersEndAsTheirWorkDoesAndAreReportedInStartOrder) {
  struct Case {
    const char* name;
    std::function<void()> work;
    bool well;
    const char* how;
  };
  const std::vector<Case> cases = {
      {"returns", [] {}, true, "exited with status 0"},
      {"throws", [] { throw std::runtime_error("no data"); }, false, "exited with status 1"},
      {"exits", [] { _exit(3); }, false, "exited with status 3"},
      {"killed", [] { std::raise(SIGKILL); }, false, "was ended by signal 9 (Killed)"},
  };
  testing::internal::CaptureStderr();
  WorkerGroup workers("test worker");
  for (const Case& c : cases) workers.Start(c.name, c.work);
  std::vector<std::pair<std::int64_t, std::int64_t>> ended;
  const std::vector<int> statuses =
      workers.WaitForAll([&](std::int64_t n, std::int64_t total) { ended.emplace_back(n, total); });
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(statuses.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(EndedWell(statuses[k]), cases[k].well) << cases[k].name;
    EXPECT_EQ(HowEnded(statuses[k]), cases[k].how) << cases[k].name;
  }
  EXPECT_EQ(ended,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_NE(errors.find("throws failed: no data\n"), std::string::npos) << errors;
}

TEST(Process, WorkersLeftRunningAreKilledAndReaped) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  pid_t pid = 0;
  {
    WorkerGroup workers("test worker");
    workers.Start("sleeper", [&] {
      const pid_t self = getpid();
      if (write(pipe_ends[1], &self, sizeof self) != sizeof self) _exit(2);
      for (;;) pause();
    });
    ASSERT_EQ(read(pipe_ends[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    EXPECT_EQ(kill(pid, 0), 0);  // running
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  // Reaped, not a zombie: the process is gone.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Process, PendingStandardOutputIsWrittenOnceWhenAWorkerWritesToStandardError) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::cout << "before the worker\n";  // buffered, not flushed
  WorkerGroup workers("test worker");
  workers.Start("writer", [] { std::cerr << "from the worker" << std::endl; });
  const std::vector<int> statuses = workers.WaitForAll();
  std::cout.flush();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(EndedWell(statuses[0]));
  EXPECT_EQ(out, "before the worker\n");
  EXPECT_EQ(errors, "from the worker\n");
}

}  // namespace
}  // namespace glia::process
