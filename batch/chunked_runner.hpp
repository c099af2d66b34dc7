// Runs a planned chunked run (driver/chunked_folder.hpp) on this machine, pass by pass, as
// "glialink --chunked-task" processes: a pass's tasks up to `processes` at a time, each with
// `threads` threads, then its merge alone with all of them. Each step's standard output and
// error go to DIR/logs/<pass>/. The tasks with a valid done marker are skipped, so a run that
// stopped (a failed or killed task, a signal) goes on where it stopped when resumed. The last
// step ("glialink --chunked-task DIR finish": the stages and the results) follows the passes;
// the console of the run, which it prints, is kept in DIR/console.txt.
//
// The first failure stops the run once the steps already started have ended; SIGINT, SIGTERM
// or SIGHUP end the running steps (SIGTERM) and stop it; killed outright, the runner takes its
// glialink processes with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace glia::chunked_runner {

struct Options {
  std::filesystem::path glialink;
  std::int64_t processes = 1;
  // GLIALINK_THREADS of each task; none leaves glialink its own choice (all the processors it
  // may use, as on a Slurm node).
  std::optional<std::int64_t> threads;
};

struct Outcome {
  std::int64_t ran = 0;      // steps run now
  std::int64_t skipped = 0;  // tasks and merges done before
  bool failed = false;
  int stopped_by = 0;  // the signal that stopped the run, else 0
};

// The whole run; a line per pass on `log`, the console of the run on `console` once its last
// step is done (run again only when a step ran now or it has not ended well). `resume` false
// refuses a folder in which tasks have run already.
[[nodiscard]] Outcome Run(const std::filesystem::path& dir, const Options& options, bool resume,
                          std::ostream& console, std::ostream& log);

// Group `group` of `groups` of one pass's tasks (chunked_steps::GroupTasks), or, with none,
// its merge, one step after another: a Slurm job's share. `pass` "finish" is the last step,
// whose console is then kept in DIR/console.txt.
[[nodiscard]] Outcome RunGroup(const std::filesystem::path& dir, const std::string& pass,
                               std::optional<std::pair<std::int64_t, std::int64_t>> group,
                               const Options& options, std::ostream& log);

}  // namespace glia::chunked_runner
