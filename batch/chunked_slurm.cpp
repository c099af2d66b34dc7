#include "batch/chunked_slurm.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "batch/slurm.hpp"
#include "driver/chunked_folder.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/child_process.hpp"

namespace glia::chunked_slurm {
namespace {

namespace fs = std::filesystem;
using chunked_steps::PlannedPass;
using slurm::ShellQuoted;

constexpr const char* logs_c = "logs";
constexpr const char* submit_c = "submit.sh";

struct Job {
  std::string file_name;
  std::string pass;  // empty for the last step
  bool merge = false;
  std::int64_t array = 0;  // array tasks; 0 for a single job
};

std::string Header(const Job& job, const fs::path& dir, const Options& options) {
  std::string text =
      "#!/bin/bash\n# " +
      (job.merge       ? "The merge of pass '" + job.pass + "'"
       : job.array > 0 ? "Pass '" + job.pass + "': array task a runs group a of " +
                             std::to_string(job.array) + " of its tasks"
                       : "Pass '" + job.pass + "', its only task") +
      ", of the chunked run in\n# " + dir.string() +
      "\n# (tasks done already are skipped). Written by glialink-batch chunked slurm.\n"
      "#SBATCH --job-name=" +
      slurm::SbatchValue("glialink-" +
                             (job.pass.empty() ? std::string(chunked_folder::finish_c) : job.pass) +
                             (job.merge ? "-merge" : ""),
                         "the pass name") +
      "\n";
  if (job.array > 0)
    text += "#SBATCH --array=1-" + std::to_string(job.array) +
            (options.max_running ? "%" + std::to_string(*options.max_running) : std::string()) +
            "\n";
  text +=
      "#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=" + std::to_string(options.cpus_per_task) + "\n";
  if (options.mem) text += "#SBATCH --mem=" + *options.mem + "\n";
  text += "#SBATCH --output=" +
          slurm::SbatchValue(slurm::PatternFolder(dir / chunked_folder::slurm_c / logs_c) +
                                 (job.array > 0 ? "/%x_%A_%a.out" : "/%x_%j.out"),
                             "the folder") +
          "\n";
  if (options.partition) text += "#SBATCH --partition=" + *options.partition + "\n";
  if (options.time) text += "#SBATCH --time=" + *options.time + "\n";
  return text;
}

std::string Command(const Job& job, const fs::path& dir, const fs::path& batch_executable) {
  std::string text = "exec " + ShellQuoted(batch_executable.string()) + " chunked step " +
                     ShellQuoted(dir.string()) + " ";
  if (job.pass.empty()) return text + chunked_folder::finish_c + "\n";
  text += ShellQuoted(job.pass);
  if (job.merge) return text + " merge\n";
  if (job.array > 0) return text + " \"$SLURM_ARRAY_TASK_ID\" " + std::to_string(job.array) + "\n";
  return text + " 1 1\n";
}

std::string SubmitText(const std::vector<Job>& jobs, const fs::path& dir) {
  std::string text =
      "#!/bin/bash\n"
      "# Submits the chunked run in " +
      dir.string() +
      " as a chain of Slurm jobs, each to start once\n"
      "# the one before has ended well; prints their job ids in order. Written by\n"
      "# glialink-batch chunked slurm.\n"
      "set -euo pipefail\n";
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    text += "job=\"$(sbatch --parsable --kill-on-invalid-dep=yes";
    if (k > 0) text += " --dependency=afterok:\"$job\"";
    text += " " + ShellQuoted((dir / chunked_folder::slurm_c / jobs[k].file_name).string()) +
            ")\"\njob=\"${job%%;*}\"\necho \"$job\"\n";
  }
  return text;
}

std::string Numbered(std::size_t k, const std::string& name) {
  char number[8];
  std::snprintf(number, sizeof number, "%02zu", k);
  return std::string(number) + "-" + name;
}

}  // namespace

std::vector<Script> Scripts(const std::vector<PlannedPass>& passes, const fs::path& dir,
                            const fs::path& batch_executable, const Options& options) {
  if (passes.empty()) throw std::invalid_argument("the chunked run has no pass");
  slurm::RequireWord(options.partition, "--partition");
  slurm::RequireWord(options.time, "--time");
  slurm::RequireWord(options.mem, "--mem");
  if (options.max_running && *options.max_running < 1)
    throw std::invalid_argument("--max-running must be at least 1");
  if (options.cpus_per_task < 1) throw std::invalid_argument("--cpus-per-task must be at least 1");
  if (options.groups < 1) throw std::invalid_argument("--groups must be at least 1");
  // Passes whose count is read later get as many array tasks as the first pass.
  const std::int64_t later_groups =
      std::clamp<std::int64_t>(passes.front().tasks.value_or(1), 1, options.groups);
  std::vector<Job> jobs;
  for (const PlannedPass& pass : passes) {
    if (pass.name.find_first_of("/\n\r") != std::string::npos || pass.name.starts_with('.'))
      throw std::invalid_argument("the pass name '" + pass.name + "' cannot name a file");
    Job tasks{Numbered(jobs.size() + 1, pass.name) + ".sbatch", pass.name, false, 0};
    if (!pass.tasks)
      tasks.array = later_groups;
    else if (*pass.tasks != 1)
      tasks.array = std::clamp<std::int64_t>(*pass.tasks, 1, options.groups);
    jobs.push_back(tasks);
    if (pass.has_merge)
      jobs.push_back({Numbered(jobs.size() + 1, pass.name) + "-merge.sbatch", pass.name, true, 0});
  }
  jobs.push_back({Numbered(jobs.size() + 1, chunked_folder::finish_c) + ".sbatch", "", false, 0});
  std::vector<Script> scripts;
  for (const Job& job : jobs)
    scripts.push_back(
        {job.file_name, Header(job, dir, options) + Command(job, dir, batch_executable)});
  scripts.push_back({submit_c, SubmitText(jobs, dir)});
  return scripts;
}

fs::path WriteScripts(const std::vector<Script>& scripts, const fs::path& dir) {
  const fs::path folder = dir / chunked_folder::slurm_c;
  std::error_code error;
  fs::create_directories(folder / logs_c, error);
  if (error)
    throw std::runtime_error("cannot create '" + (folder / logs_c).string() +
                             "': " + error.message());
  for (const Script& script : scripts) {
    WriteFileAtomically(folder / script.file_name, script.text);
    fs::permissions(folder / script.file_name,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
  }
  return folder / submit_c;
}

std::vector<std::string> Submit(const fs::path& submit_script) {
  const child_process::CapturedOutput submitted =
      child_process::Captured({"bash", submit_script.string()}, std::chrono::seconds(600));
  std::vector<std::string> ids;
  std::size_t from = 0;
  while (from < submitted.out.size()) {
    const std::size_t end = std::min(submitted.out.find('\n', from), submitted.out.size());
    if (end > from) ids.push_back(submitted.out.substr(from, end - from));
    from = end + 1;
  }
  if (!submitted.exit.succeeded())
    throw std::runtime_error(submit_script.string() + " ended with " +
                             submitted.exit.Description() + " after submitting " +
                             std::to_string(ids.size()) +
                             " jobs (sbatch's message is above; is Slurm's sbatch installed?)");
  for (const std::string& id : ids)
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
      throw std::runtime_error("sbatch answered '" + id + "', not a job id");
  return ids;
}

}  // namespace glia::chunked_slurm
