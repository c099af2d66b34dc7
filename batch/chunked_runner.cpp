#include "batch/chunked_runner.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include "batch/blocked_signals.hpp"
#include "batch/chunked_steps.hpp"
#include "batch/last_line.hpp"
#include "driver/chunked_folder.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/child_process.hpp"
#include "platform/system/file_text.hpp"
#include "platform/system/quoted.hpp"

namespace glia::chunked_runner {
namespace {

namespace fs = std::filesystem;
using chunked_steps::PlannedPass;

// A task, a merge, or the last step (an empty pass).
struct Step {
  std::string pass;
  std::optional<std::int64_t> task;  // none: the merge
};

const Step finish_step_c{};

std::string StepName(const Step& step) {
  if (step.pass.empty()) return "the last step (the stages and the results)";
  return step.task ? "pass '" + step.pass + "', task " + std::to_string(*step.task)
                   : "the merge of pass '" + step.pass + "'";
}

fs::path LogOf(const fs::path& dir, const Step& step, std::string_view extension) {
  if (step.pass.empty())
    return dir / chunked_folder::logs_c /
           (std::string(chunked_folder::finish_c) + std::string(extension));
  return chunked_steps::LogPath(dir, step.pass, step.task, extension);
}

std::vector<std::string> WordsOf(const fs::path& dir, const Step& step) {
  if (step.pass.empty()) return {dir.string(), chunked_folder::finish_c};
  return {dir.string(), step.pass,
          step.task ? std::to_string(*step.task) : std::string(chunked_folder::merge_c)};
}

// Runs steps as glialink processes, up to `width` at a time, each with `threads` threads.
class StepPool {
 public:
  StepPool(const fs::path& dir, const Options& options, const BlockedSignals& signals,
           Outcome& outcome, std::ostream& log)
      : dir_(dir), options_(options), signals_(signals), outcome_(outcome), log_(log) {}

  // False when a step failed or a signal stopped the run.
  bool Run(std::deque<Step> steps, std::int64_t width, std::optional<std::int64_t> threads) {
    while (true) {
      while (!failed_ && outcome_.stopped_by == 0 && !steps.empty() &&
             static_cast<std::int64_t>(running_.size()) < width) {
        Start(steps.front(), threads);
        steps.pop_front();
      }
      if (running_.empty()) break;
      const int signal = signals_.Wait(std::chrono::milliseconds(500));
      if ((signal == SIGINT || signal == SIGTERM || signal == SIGHUP) && outcome_.stopped_by == 0) {
        outcome_.stopped_by = signal;
        for (const auto& [pid, step] : running_) kill(pid, SIGTERM);
        log_ << "stopping: " << strsignal(signal) << "; the running tasks are ended" << std::endl;
      }
      Reap();
    }
    return !failed_ && outcome_.stopped_by == 0;
  }

 private:
  void Start(const Step& step, std::optional<std::int64_t> threads) {
    const fs::path out = LogOf(dir_, step, ".out");
    std::error_code error;
    fs::create_directories(out.parent_path(), error);
    if (error)
      throw std::runtime_error("cannot create " + Quoted(out.parent_path()) + ": " +
                               error.message());
    if (threads)
      setenv("GLIALINK_THREADS", std::to_string(*threads).c_str(), 1);
    else
      unsetenv("GLIALINK_THREADS");
    std::vector<std::string> arguments = {options_.glialink.string(), "--chunked-task"};
    for (std::string& word : WordsOf(dir_, step)) arguments.push_back(std::move(word));
    const child_process::Command command{arguments, out, LogOf(dir_, step, ".err"), true};
    running_.emplace(child_process::Start(command), step);
  }

  void Reap() {
    child_process::ReapEnded([this](pid_t pid, const child_process::Exit& exit) {
      const auto found = running_.find(pid);
      if (found == running_.end()) return;
      const Step step = found->second;
      running_.erase(found);
      if (exit.succeeded()) {
        ++outcome_.ran;
      } else if (outcome_.stopped_by == 0) {
        failed_ = true;
        outcome_.failed = true;
        const std::string reason = LastLine(LogOf(dir_, step, ".err"));
        log_ << StepName(step) << " failed (" << exit.Description()
             << "): " << (reason.empty() ? "no message" : reason) << std::endl;
      }
    });
  }

  const fs::path& dir_;
  const Options& options_;
  const BlockedSignals& signals_;
  Outcome& outcome_;
  std::ostream& log_;
  std::map<pid_t, Step> running_;
  bool failed_ = false;
};

// The console of the run, the standard output of its last step, kept in DIR/console.txt.
void KeepConsole(const fs::path& dir) {
  const std::optional<std::string> text = FileText(LogOf(dir, finish_step_c, ".out"));
  if (!text)
    throw std::runtime_error(
        "the console of the run, the output of its last step, is missing "
        "from " +
        Quoted(dir / chunked_folder::logs_c));
  WriteFileAtomically(dir / chunked_folder::console_c, *text);
}

bool AnyMarker(const fs::path& dir) {
  std::error_code error;
  const fs::path markers = dir / chunked_folder::scratch_c / chunked_folder::markers_c;
  for (fs::recursive_directory_iterator entry(markers, error), end; !error && entry != end;
       entry.increment(error))
    if (entry->is_regular_file(error)) return true;
  return false;
}

std::deque<Step> TaskSteps(const std::string& pass, const std::vector<std::int64_t>& tasks) {
  std::deque<Step> steps;
  for (const std::int64_t task : tasks) steps.push_back({pass, task});
  return steps;
}

}  // namespace

Outcome Run(const fs::path& dir, const Options& options, bool resume, std::ostream& console,
            std::ostream& log) {
  const std::vector<PlannedPass> passes = chunked_steps::ReadPassesTable(dir);
  if (!resume && AnyMarker(dir))
    throw std::runtime_error("tasks of the chunked run in " + Quoted(dir) +
                             " have run already; 'glialink-batch chunked resume " + dir.string() +
                             "' goes on with the others");
  Outcome outcome;
  const BlockedSignals signals;
  StepPool pool(dir, options, signals, outcome, log);
  const std::int64_t width = std::max<std::int64_t>(1, options.processes);
  const std::optional<std::int64_t> all_threads =
      options.threads ? std::optional<std::int64_t>(*options.threads * width) : std::nullopt;
  for (const PlannedPass& pass : passes) {
    const chunked_steps::PassStatus status =
        chunked_steps::AskStatus(options.glialink, dir, pass.name);
    const auto pending = static_cast<std::int64_t>(status.pending.size());
    outcome.skipped += status.tasks - pending;
    log << "pass '" << pass.name << "': " << status.tasks
        << (status.tasks == 1 ? " task, " : " tasks, ") << pending << " to run"
        << (status.merge == chunked_steps::MergeState::pending ? ", then its merge" : "")
        << std::endl;
    // A pass of one task is a step of its own: it takes every thread.
    if (!pool.Run(TaskSteps(pass.name, status.pending), width,
                  status.tasks == 1 ? all_threads : options.threads))
      return outcome;
    if (status.merge == chunked_steps::MergeState::done) ++outcome.skipped;
    if (status.merge == chunked_steps::MergeState::pending &&
        !pool.Run({Step{pass.name, std::nullopt}}, 1, all_threads))
      return outcome;
  }
  // The last step again only when a step ran now: the run is complete otherwise.
  const fs::path kept = dir / chunked_folder::console_c;
  std::error_code error;
  if (outcome.ran > 0 || !fs::exists(kept, error)) {
    fs::remove(kept, error);
    log << "the stages and the results" << std::endl;
    if (!pool.Run({finish_step_c}, 1, all_threads)) return outcome;
    KeepConsole(dir);
  } else {
    ++outcome.skipped;
  }
  console << FileText(kept).value_or("") << std::flush;
  log << "chunked run: " << outcome.ran << " steps run, " << outcome.skipped << " done before"
      << std::endl;
  return outcome;
}

Outcome RunGroup(const fs::path& dir, const std::string& pass,
                 std::optional<std::pair<std::int64_t, std::int64_t>> group, const Options& options,
                 std::ostream& log) {
  const std::vector<PlannedPass> passes = chunked_steps::ReadPassesTable(dir);
  std::deque<Step> steps;
  if (pass == chunked_folder::finish_c) {
    std::error_code error;
    fs::remove(dir / chunked_folder::console_c, error);
    steps.push_back(finish_step_c);
  } else {
    if (std::ranges::none_of(passes, [&](const PlannedPass& p) { return p.name == pass; }))
      throw std::runtime_error("the chunked run in " + Quoted(dir) + " has no pass '" + pass + "'");
    const chunked_steps::PassStatus status = chunked_steps::AskStatus(options.glialink, dir, pass);
    if (group) {
      const chunked_steps::TaskRange range =
          chunked_steps::GroupTasks(status.tasks, group->first, group->second);
      for (const std::int64_t task : status.pending)
        if (task >= range.begin && task < range.end) steps.push_back({pass, task});
    } else if (status.merge == chunked_steps::MergeState::pending) {
      steps.push_back({pass, std::nullopt});
    }
  }
  Outcome outcome;
  const BlockedSignals signals;
  StepPool pool(dir, options, signals, outcome, log);
  if (pool.Run(std::move(steps), 1, options.threads) && pass == chunked_folder::finish_c)
    KeepConsole(dir);
  return outcome;
}

}  // namespace glia::chunked_runner
