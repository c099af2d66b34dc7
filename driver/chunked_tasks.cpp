#include "driver/chunked_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>

#include "platform/system/parallel.hpp"

namespace glia::chunked {
namespace {

std::string Reason(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// A task of a run in one process: its failure as it is, as the run's other steps fail.
void RunUnmarked(const Pass& pass, std::optional<std::int64_t> task) {
  if (task)
    pass.run_task(*task);
  else
    pass.merge();
}

// The tasks of `pending` in lanes of the calling run's threads, each lane taking the next task
// in index order; the first failure stops the taking.
void RunInLanes(const Pass& pass, const std::vector<std::int64_t>& pending,
                const DoneMarkers* markers) {
  const auto count = static_cast<std::int64_t>(pending.size());
  const std::int64_t lanes =
      std::clamp<std::int64_t>(pass.in_flight, 1, std::max<std::int64_t>(count, 1));
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex guard;
  std::int64_t failed_at = std::numeric_limits<std::int64_t>::max();
  std::exception_ptr failure;
  parallel::For(lanes, 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t lane = first; lane < last; ++lane)
      for (std::int64_t k = next++; k < count && !failed; k = next++) {
        try {
          const std::int64_t task = pending[static_cast<std::size_t>(k)];
          if (markers)
            (void)RunTask(pass, task, *markers);
          else
            RunUnmarked(pass, task);
        } catch (...) {
          const std::lock_guard<std::mutex> hold(guard);
          failed = true;
          if (k < failed_at) {
            failed_at = k;
            failure = std::current_exception();
          }
        }
      }
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

TaskError::TaskError(std::string pass, std::optional<std::int64_t> task, const std::string& reason)
    : std::runtime_error(TaskName(pass, task) + " failed: " + reason),
      pass_(std::move(pass)),
      task_(task) {}

std::string TaskName(const std::string& pass, std::optional<std::int64_t> task) {
  return task ? "pass '" + pass + "', task " + std::to_string(*task)
              : "the merge of pass '" + pass + "'";
}

std::vector<std::int64_t> PendingTasks(const Pass& pass, std::int64_t count,
                                       const DoneMarkers& markers) {
  std::vector<std::int64_t> pending;
  for (std::int64_t task = 0; task < count; ++task)
    if (!markers.IsDone(pass.name, task)) pending.push_back(task);
  return pending;
}

bool IsComplete(const Pass& pass, const DoneMarkers& markers) {
  return PendingTasks(pass, pass.task_count(), markers).empty() &&
         (!pass.merge || markers.IsDone(pass.name, std::nullopt));
}

bool RunTask(const Pass& pass, std::optional<std::int64_t> task, const DoneMarkers& markers) {
  if (markers.IsDone(pass.name, task)) return false;
  try {
    if (task) {
      pass.run_task(*task);
    } else if (pass.merge) {
      pass.merge();
    } else {
      throw std::invalid_argument("the pass has no merge");
    }
    markers.MarkDone(pass.name, task);
  } catch (const TaskError&) {
    throw;
  } catch (...) {
    throw TaskError(pass.name, task, Reason(std::current_exception()));
  }
  return true;
}

PassesOutcome RunPassWithMarkers(const Pass& pass, const DoneMarkers* markers) {
  PassesOutcome outcome;
  const std::int64_t count = pass.task_count();
  std::vector<std::int64_t> pending;
  if (markers) {
    markers->RequireTaskCount(pass.name, count);
    pending = PendingTasks(pass, count, *markers);
  } else {
    for (std::int64_t task = 0; task < count; ++task) pending.push_back(task);
  }
  outcome.skipped = count - static_cast<std::int64_t>(pending.size());
  RunInLanes(pass, pending, markers);
  outcome.ran = static_cast<std::int64_t>(pending.size());
  if (!pass.merge) return outcome;
  bool ran = true;
  if (markers)
    ran = RunTask(pass, std::nullopt, *markers);
  else
    RunUnmarked(pass, std::nullopt);
  ++(ran ? outcome.ran : outcome.skipped);
  return outcome;
}

PassesOutcome RunPassesWithMarkers(const std::vector<Pass>& passes, const DoneMarkers* markers) {
  PassesOutcome outcome;
  for (const Pass& pass : passes) {
    const PassesOutcome of_pass = RunPassWithMarkers(pass, markers);
    outcome.ran += of_pass.ran;
    outcome.skipped += of_pass.skipped;
  }
  return outcome;
}

}  // namespace glia::chunked
