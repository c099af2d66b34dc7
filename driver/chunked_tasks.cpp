#include "driver/chunked_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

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

// The tasks of `pending` on up to `parallel_tasks` threads, each taking the next task in
// index order; the first failure stops the taking.
std::int64_t RunInParallel(const Pass& pass, const std::vector<std::int64_t>& pending,
                           const DoneMarkers& markers, int parallel_tasks) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_guard;
  std::exception_ptr failure;
  const auto work = [&] {
    while (!failed.load()) {
      const std::size_t k = next.fetch_add(1);
      if (k >= pending.size()) return;
      try {
        (void)RunTask(pass, pending[k], markers);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure_guard);
        if (!failure) failure = std::current_exception();
        failed.store(true);
      }
    }
  };
  const auto threads = static_cast<std::size_t>(std::max(1, parallel_tasks));
  if (threads == 1 || pending.size() <= 1) {
    work();
  } else {
    std::vector<std::jthread> workers;
    {
      const parallel::AsynchronousSignalsBlocked blocked;  // the workers take no signal
      for (std::size_t t = 0; t < std::min(threads, pending.size()); ++t)
        workers.emplace_back(work);
    }
  }
  if (failure) std::rethrow_exception(failure);
  return static_cast<std::int64_t>(pending.size());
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

PassesOutcome RunPasses(const std::vector<Pass>& passes, const DoneMarkers& markers,
                        int parallel_tasks) {
  PassesOutcome outcome;
  for (const Pass& pass : passes) {
    const std::int64_t count = pass.task_count();
    const std::vector<std::int64_t> pending = PendingTasks(pass, count, markers);
    outcome.skipped += count - static_cast<std::int64_t>(pending.size());
    outcome.ran += RunInParallel(pass, pending, markers, parallel_tasks);
    if (!pass.merge) continue;
    if (RunTask(pass, std::nullopt, markers))
      ++outcome.ran;
    else
      ++outcome.skipped;
  }
  return outcome;
}

}  // namespace glia::chunked
