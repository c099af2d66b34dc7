// The progress listener and the cancellation request: updates reach the listener with the
// step's label, a request stops the step at its next update, and KillWorkers ends registered
// workers at once.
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

namespace glia {
namespace {

struct update_t {
  std::string label;
  std::int64_t done;
  std::int64_t total;
};

// Past the redraw limit of a step.
void WaitForRedraw() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

TEST(ProgressListener, TakesTheUpdatesThatPassTheRedrawLimit) {
  std::vector<update_t> updates;
  const progress::listening_t listening(
      [&](std::string_view label, std::int64_t done, std::int64_t total) {
        updates.push_back({std::string(label), done, total});
      });
  progress::step_t step("thinning pass");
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

TEST(Cancellation, StopsAListenedStepAtItsNextUpdateUntilCleared) {
  const progress::listening_t listening([](std::string_view, std::int64_t, std::int64_t) {});
  progress::step_t step("vesselness scale 1 / 4:");
  step.Update(1, 10);
  cancellation::Request();
  EXPECT_TRUE(cancellation::Requested());
  EXPECT_THROW(step.Update(2, 10), cancellation::cancelled_t);
  EXPECT_THROW(cancellation::ThrowIfRequested(), cancellation::cancelled_t);
  cancellation::Clear();
  EXPECT_NO_THROW(step.Update(3, 10));
  EXPECT_NO_THROW(cancellation::ThrowIfRequested());
}

TEST(Cancellation, KillWorkersEndsRegisteredWorkersAndLeavesReapingToTheirOwner) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pause();
    _exit(0);
  }
  {
    const interruption::worker_registration_t registration(pid);
    interruption::KillWorkers();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  interruption::KillWorkers();  // nothing registered any more: kills nothing
}

}  // namespace
}  // namespace glia
