// A planned chunked run (driver/chunked_folder.hpp) as a chain of Slurm jobs, written into
// DIR/slurm/: for each pass a job array whose task a runs group a of the pass's tasks
// ("glialink-batch chunked step DIR PASS a G"), a single job for a pass of one task, a job for
// each merge and one for the last step (the stages and the results, "chunked step DIR
// finish"); submit.sh submits them all at once, each with
// --dependency=afterok on the job before it (and --kill-on-invalid-dep, so that a failure
// cancels what follows rather than leaving it pending). A task count known only once the
// passes before it have merged is read by the array's tasks when they run; the array then has
// as many tasks as the first pass has groups. Slurm's logs go to DIR/slurm/logs/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/chunked_steps.hpp"

namespace glia::chunked_slurm {

struct Options {
  std::optional<std::string> partition;
  std::optional<std::string> time;          // as sbatch takes it, e.g. "2:00:00"
  std::optional<std::string> mem;           // per job, as sbatch takes it, e.g. "4G"
  std::optional<std::int64_t> max_running;  // each array's "%K"
  std::int64_t cpus_per_task = 1;           // of the arrays; the merges take as many
  std::int64_t groups = 256;                // the most array tasks of a pass
};

struct Script {
  std::string file_name;  // in DIR/slurm/
  std::string text;
};

// The job scripts in submission order, then submit.sh. `batch_executable` is glialink-batch
// as the nodes reach it. Throws std::invalid_argument for an option or a path that cannot
// be written into a script.
[[nodiscard]] std::vector<Script> Scripts(const std::vector<chunked_steps::PlannedPass>& passes,
                                          const std::filesystem::path& dir,
                                          const std::filesystem::path& batch_executable,
                                          const Options& options);

// Writes the scripts (each atomically) and creates DIR/slurm/logs; returns submit.sh's path.
std::filesystem::path WriteScripts(const std::vector<Script>& scripts,
                                   const std::filesystem::path& dir);

// Runs submit.sh; returns the job ids it printed, in submission order. Throws
// std::runtime_error when sbatch refuses a job.
[[nodiscard]] std::vector<std::string> Submit(const std::filesystem::path& submit_script);

}  // namespace glia::chunked_slurm
