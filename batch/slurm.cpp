#include "batch/slurm.hpp"

#include <stdexcept>
#include <vector>

#include "batch/layout.hpp"
#include "batch/resources.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/child_process.hpp"

namespace glia::slurm {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t mebibyte_c = std::int64_t{1} << 20;

}  // namespace

std::string SbatchValue(std::string_view text, std::string_view what) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument(std::string(what) + " holds a line break");
  std::string value = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') value += '\\';
    value += c;
  }
  return value + "\"";
}

std::string PatternFolder(const fs::path& folder) {
  const std::string text = folder.string();
  if (text.find('\\') != std::string::npos)
    throw std::invalid_argument("the folder '" + text +
                                "' holds a backslash, which Slurm's log file names cannot hold");
  std::string pattern;
  for (const char c : text) pattern += c == '%' ? std::string("%%") : std::string(1, c);
  return pattern;
}

void RequireWord(const std::optional<std::string>& value, std::string_view option) {
  if (value && (value->empty() || value->find_first_of(" \t\r\n\"'\\#") != std::string::npos))
    throw std::invalid_argument(std::string(option) + " '" + *value +
                                "' is not a single word that sbatch takes");
}

std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ScriptText(const BatchManifest& manifest, const fs::path& batch_dir,
                       const fs::path& batch_executable, const Options& options) {
  if (manifest.volumes.empty()) throw std::invalid_argument("the batch has no volume");
  RequireWord(options.partition, "--partition");
  RequireWord(options.time, "--time");
  if (options.max_running && *options.max_running < 1)
    throw std::invalid_argument("--max-running must be at least 1");
  const std::size_t count = manifest.volumes.size();
  const int processors = batch_resources::LargestProcessors(manifest);
  const std::optional<std::int64_t> memory = batch_resources::LargestEstimate(manifest);

  std::string text =
      "#!/bin/bash\n"
      "# A glialink batch of " +
      std::to_string(count) +
      " volumes as a Slurm job array: task i analyses volume i of manifest.tsv\n"
      "# (skipped when its results are complete). Written by glialink-batch slurm; submit it\n"
      "# with: sbatch " +
      ShellQuoted((batch_dir / batch_layout::sbatch_c).string()) +
      "\n"
      "#SBATCH --job-name=glialink-batch\n"
      "#SBATCH --array=1-" +
      std::to_string(count) +
      (options.max_running ? "%" + std::to_string(*options.max_running) : std::string()) + "\n" +
      "#SBATCH --ntasks=1\n"
      "#SBATCH --cpus-per-task=" +
      std::to_string(processors) + "\n";
  if (memory)
    text += "#SBATCH --mem=" + std::to_string((*memory + mebibyte_c - 1) / mebibyte_c) + "M\n";
  else
    text += "# No --mem: no volume of the batch has a memory estimate.\n";
  text += "#SBATCH --output=" +
          SbatchValue(PatternFolder(batch_dir / batch_layout::slurm_logs_c) + "/%A_%a.out",
                      "the batch folder") +
          "\n";
  if (options.partition) text += "#SBATCH --partition=" + *options.partition + "\n";
  if (options.time) text += "#SBATCH --time=" + *options.time + "\n";
  text += "exec " + ShellQuoted(batch_executable.string()) + " run-one " +
          ShellQuoted(batch_dir.string()) + " \"$SLURM_ARRAY_TASK_ID\"\n";
  return text;
}

fs::path WriteScript(const BatchManifest& manifest, const fs::path& batch_dir,
                     const fs::path& batch_executable, const Options& options) {
  const std::string text = ScriptText(manifest, batch_dir, batch_executable, options);
  std::error_code error;
  fs::create_directories(batch_dir / batch_layout::slurm_logs_c, error);
  if (error)
    throw std::runtime_error("cannot create '" + (batch_dir / batch_layout::slurm_logs_c).string() +
                             "': " + error.message());
  const fs::path script = batch_dir / batch_layout::sbatch_c;
  WriteFileAtomically(script, text);
  fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, error);
  return script;
}

std::string Submit(const fs::path& script) {
  const child_process::CapturedOutput submitted =
      child_process::Captured({"sbatch", "--parsable", script.string()}, std::chrono::seconds(120));
  if (!submitted.exit.succeeded())
    throw std::runtime_error("sbatch refused " + script.string() + " (" +
                             submitted.exit.Description() + ")" +
                             (submitted.exit.code == 127 ? ": is Slurm's sbatch installed?" : ""));
  // "<job id>" or "<job id>;<cluster>", then a line break.
  std::string id = submitted.out.substr(0, submitted.out.find_first_of(";\r\n"));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("sbatch answered '" + submitted.out + "', not a job id");
  return id;
}

}  // namespace glia::slurm
