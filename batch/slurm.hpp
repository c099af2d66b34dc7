// A batch as a Slurm job array: DIR/batch.sbatch, whose task i runs volume i of the manifest
// through "glialink-batch run-one DIR i" (skipped when its results are complete, so that a
// resubmission redoes only what is not complete). Slurm's own log of task i of job J goes
// to DIR/slurm-logs/J_i.out; glialink's console output goes to the volume's output folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "batch/manifest.hpp"

namespace glia::slurm {

struct Options {
  std::optional<std::string> partition;
  std::optional<std::string> time;          // as sbatch takes it, e.g. "2:00:00"
  std::optional<std::int64_t> max_running;  // the array's "%K"
};

// The job script. --mem is the largest memory estimate of the batch, rounded up to MiB
// (left out, with a warning in the script, when no volume has one); --cpus-per-task is 1, or
// the number of enhancement scales when a volume's parameters set in_parallel.
// `batch_executable` is this program as the nodes reach it. Throws std::invalid_argument
// when an option or a path cannot be written into the script.
[[nodiscard]] std::string ScriptText(const BatchManifest& manifest,
                                     const std::filesystem::path& batch_dir,
                                     const std::filesystem::path& batch_executable,
                                     const Options& options);

// Writes DIR/batch.sbatch (atomically) and creates DIR/slurm-logs; returns the script's path.
std::filesystem::path WriteScript(const BatchManifest& manifest,
                                  const std::filesystem::path& batch_dir,
                                  const std::filesystem::path& batch_executable,
                                  const Options& options);

// Submits the script with "sbatch --parsable" and returns the job id. Throws
// std::runtime_error with sbatch's complaint when it refuses.
[[nodiscard]] std::string Submit(const std::filesystem::path& script);

// A value of an "#SBATCH" line: sbatch reads these lines itself (not through a shell),
// splitting at blanks, with double quotes and backslash escapes. Throws
// std::invalid_argument naming `what` when `text` holds a line break.
[[nodiscard]] std::string SbatchValue(std::string_view text, std::string_view what);

// `folder` in a file name pattern of sbatch, in which "%A", "%a" and the like are replaced,
// "%%" is a '%', and a backslash turns the replacements off (refused: std::invalid_argument).
[[nodiscard]] std::string PatternFolder(const std::filesystem::path& folder);

// Throws std::invalid_argument when `value` is not a single word that sbatch takes.
void RequireWord(const std::optional<std::string>& value, std::string_view option);

// "'text'" for a POSIX shell, inner single quotes written as '\''.
[[nodiscard]] std::string ShellQuoted(std::string_view text);

}  // namespace glia::slurm
