// The passes of a chunked run as tasks, in order: the tasks of a pass without a valid done
// marker, several at a time, each marked once its outputs are written; then the pass's
// merge, marked too. A run that stops (a failure, a signal, a killed process) goes on where it
// stopped when run again over the same scratch folder, with the same results, since the tasks
// it skips are those whose outputs are complete for these parameters and this input.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/chunked_markers.hpp"
#include "driver/chunked_passes.hpp"

namespace glia::chunked {

// A task or a merge that failed, named by its pass and its index (none for the merge).
class TaskError : public std::runtime_error {
 public:
  TaskError(std::string pass, std::optional<std::int64_t> task, const std::string& reason);
  [[nodiscard]] const std::string& pass() const { return pass_; }
  [[nodiscard]] std::optional<std::int64_t> task() const { return task_; }

 private:
  std::string pass_;
  std::optional<std::int64_t> task_;
};

// "pass 'filter', task 3" or "the merge of pass 'filter'".
[[nodiscard]] std::string TaskName(const std::string& pass, std::optional<std::int64_t> task);

// The tasks of `pass`, which has `count`, without a valid marker, in index order.
[[nodiscard]] std::vector<std::int64_t> PendingTasks(const Pass& pass, std::int64_t count,
                                                     const DoneMarkers& markers);

// Whether every task of `pass` and its merge have a valid marker.
[[nodiscard]] bool IsComplete(const Pass& pass, const DoneMarkers& markers);

// Runs one task (or, with none, the merge) and marks it; nothing when it is marked already.
// Returns whether it ran. Throws TaskError with the reason of any failure.
bool RunTask(const Pass& pass, std::optional<std::int64_t> task, const DoneMarkers& markers);

struct PassesOutcome {
  std::int64_t ran = 0;      // tasks and merges run now
  std::int64_t skipped = 0;  // with a valid marker already
};

// Runs the tasks of `pass` without a valid marker, at most pass.in_flight at once on the
// threads of the calling run, each marked as it ends, then its merge unless marked, marked
// too. A failure stops the pass (no task starts after it) and is thrown as the TaskError of
// the smallest index among those that failed, once the tasks started have ended. Without
// markers (a scratch folder that the run makes and removes) every task runs, unmarked, and a
// failure is thrown as it is.
PassesOutcome RunPassWithMarkers(const Pass& pass, const DoneMarkers* markers);

// RunPassWithMarkers for each pass of `passes` in order.
PassesOutcome RunPassesWithMarkers(const std::vector<Pass>& passes, const DoneMarkers* markers);

}  // namespace glia::chunked
