// A run's progress sink and cancellation request: updates reach the sink with the step's label,
// a request stops that run's steps at their next update and no other run's, and KillWorkers
// ends registered workers at once, of one run when it is named.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/cancellation.hpp"
#include "platform/system/interruption.hpp"
#include "platform/system/progress.hpp"
#include "platform/system/run_context.hpp"

namespace glia {
namespace {

struct RecordedUpdate {
  std::string label;
  std::int64_t done;
  std::int64_t total;
};

// Past the redraw limit of a step.
void WaitForRedraw() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

TEST(ProgressSink, TakesTheUpdatesThatPassTheRedrawLimit) {
  std::vector<RecordedUpdate> updates;
  progress::ForwardingSink sink([&](std::string_view label, std::int64_t done, std::int64_t total) {
    updates.push_back({std::string(label), done, total});
  });
  const RunContext context(1, &sink);
  progress::Step step(context, "thinning pass");
  step.Update(1, 4);  // within the first tenth of a second: nothing
  WaitForRedraw();
  step.Update(2, 4);
  step.Update(3, 4);  // too soon after the last one
  WaitForRedraw();
  step.Relabel("next pass");
  step.Update(7);
  WaitForRedraw();
  step.UpdatePercent(50, 200);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].label, "thinning pass");
  EXPECT_EQ(updates[0].done, 2);
  EXPECT_EQ(updates[0].total, 4);
  EXPECT_EQ(updates[1].label, "next pass");
  EXPECT_EQ(updates[1].done, 7);
  EXPECT_EQ(updates[1].total, 0);  // a count without a total
  EXPECT_EQ(updates[2].done, 50);
  EXPECT_EQ(updates[2].total, 200);
}

TEST(Cancellation, StopsTheStepsOfItsOwnRunAtTheirNextUpdateUntilCleared) {
  progress::ForwardingSink sink([](std::string_view, std::int64_t, std::int64_t) {});
  RunContext listened(1, &sink);
  RunContext other(1);  // no sink: its steps still stop on request
  progress::Step step(listened, "vesselness scale 1 / 4:");
  progress::Step other_step(other, "thinning pass");
  step.Update(1, 10);
  listened.cancellation().Request();
  EXPECT_TRUE(listened.cancellation().Requested());
  EXPECT_THROW(step.Update(2, 10), cancellation::Cancelled);
  EXPECT_THROW(listened.ThrowIfCancelled(), cancellation::Cancelled);
  EXPECT_NO_THROW(other_step.Update(2));
  EXPECT_NO_THROW(other.ThrowIfCancelled());
  other.cancellation().Request();
  EXPECT_THROW(other_step.Update(3), cancellation::Cancelled);
  listened.cancellation().Clear();
  EXPECT_NO_THROW(step.Update(3, 10));
  EXPECT_NO_THROW(listened.ThrowIfCancelled());
}

TEST(Cancellation, KillWorkersEndsRegisteredWorkersAndLeavesReapingToTheirOwner) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pause();
    _exit(0);
  }
  {
    const interruption::WorkerRegistration registration(pid);
    interruption::KillWorkers();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  interruption::KillWorkers();  // nothing registered any more: kills nothing
}

TEST(Cancellation, KillWorkersOfOneRunLeavesTheWorkersOfAnother) {
  const int stopped_run = 0;
  const int other_run = 0;
  pid_t pids[2] = {};
  for (pid_t& pid : pids) {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  const interruption::WorkerRegistration stopped(pids[0], &stopped_run);
  const interruption::WorkerRegistration kept(pids[1], &other_run);
  interruption::KillWorkers(&stopped_run);
  int status = 0;
  while (waitpid(pids[0], &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFSIGNALED(status));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waitpid(pids[1], &status, WNOHANG), 0) << "the other run's worker was ended";
  kill(pids[1], SIGKILL);
  while (waitpid(pids[1], &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace
}  // namespace glia
