// glialink-batch: plans, runs, resumes and gathers a batch of volumes, each analysed by its
// own glialink process, on this machine or as a Slurm job array.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/chunked_plan.hpp"
#include "batch/chunked_runner.hpp"
#include "batch/chunked_slurm.hpp"
#include "batch/gather.hpp"
#include "batch/layout.hpp"
#include "batch/local_runner.hpp"
#include "batch/manifest.hpp"
#include "batch/plan.hpp"
#include "batch/report_program.hpp"
#include "batch/resources.hpp"
#include "batch/slurm.hpp"
#include "driver/chunked_folder.hpp"
#include "platform/system/progress.hpp"
#include "platform/system/terminal_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace glia;

constexpr int usage_status_c = 2;

constexpr const char* usage_c =
    R"(Usage: glialink-batch COMMAND ...

Analyses many volumes, each by its own glialink process, with its results in a folder of
its own, on this machine or on a Slurm cluster. Volumes whose results are complete are
skipped, so every command can be run again after an interruption or a failure.

  plan --template PARAMS --out DIR [--replan] VOLUME...
      One parameter file per volume in DIR/params/ (the template's settings, data_path the
      volume, output_dir DIR/<name>/, <name> the volume's file name without extension) and
      the list of volumes DIR/manifest.tsv with the estimated peak memory of each. On a
      batch folder, adds the new volumes and leaves the planned ones; a changed template
      is refused unless --replan, which plans every volume again (and reruns it).
  run DIR [-j N]
      Runs the volumes on this machine, N at a time (default: as many as the processors
      and the memory estimates allow). glialink's console output goes to stdout.txt and
      stderr.txt in each output folder; a failed volume is recorded in its failed.txt and
      does not stop the others. Exit status 1 when a volume failed.
  slurm DIR [--partition P] [--time T] [--max-running K] [--submit]
      Writes the job array DIR/batch.sbatch (task i runs volume i); with --submit, submits
      it with sbatch and prints the job id.
  gather DIR [--samples SHEET]
      Merges the tables of the complete volumes into DIR/somas.csv, DIR/extensions.csv and
      DIR/sholl.csv (leading columns: volume, the columns of the sample sheet SHEET, a CSV
      file with a volume column, and the voxel size and its source) and writes
      DIR/batch-summary.tsv (volume, status, counts, time, message).
  report DIR --samples SHEET --by COLUMN [--unit COLUMN] [--include-edge-cells]
      After gather: the cells of each condition (the values of the sheet's column COLUMN),
      averaged per unit (the sheet's --unit column, else the volume), compared on those
      means and drawn, into DIR/report/: index.html, figures/ (SVG and PNG), unit_means.csv
      and statistics.csv. Cells touching the lateral edge of their block are left out
      unless --include-edge-cells. Needs Debian's python3-matplotlib, python3-pandas and
      python3-scipy.
  run-one DIR I
      Runs volume I of the batch (from 1) unless it is complete; the job script's task.

One volume larger than memory, as a chunked run (parameters with chunk_shape) whose passes
run as tasks, each a glialink process, on this machine or on the nodes of a Slurm cluster
(DIR must then be on a file system they all see):

  chunked plan PARAMS --out DIR
      DIR/params.txt (the parameter file, its paths made absolute; output_dir DIR/results/
      when it sets none), the scratch folder DIR/scratch/ and the passes in DIR/passes.tsv.
  chunked run DIR [-j PROCESSES] [--threads T]
      Runs the passes in order on this machine, a pass's tasks PROCESSES at a time (default:
      the processors over T) with T threads each (default 1), each merge with all of them,
      then the stages and the results; prints the console of the run. Exit status 1 when a
      task failed.
  chunked resume DIR [-j PROCESSES] [--threads T]
      As run, after a stop: only the tasks without a valid done marker run.
  chunked slurm DIR [--partition P] [--time T] [--mem M] [--cpus-per-task C]
                [--max-running K] [--groups G] [--submit]
      Writes DIR/slurm/: a job array per pass (its tasks in at most G groups, default 256),
      a job per merge, one for the last step, and submit.sh, which submits them chained by
      --dependency=afterok; with --submit, runs it and prints the job id of the last step.
  chunked step DIR PASS A G | chunked step DIR PASS merge | chunked step DIR finish
      Group A of G of the pass's tasks, its merge, or the last step (the stages and the
      results, whose console goes to DIR/console.txt); a Slurm job's share.

glialink is taken from $GLIALINK, else from the folder of glialink-batch; the report's
program from $GLIALINK_BATCH_REPORT, else from beside glialink-batch or its share/glialink/,
run by $GLIALINK_PYTHON, else /usr/bin/python3.
)";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The words after the command, with "--name value" and "--name=value" options taken out.
class Arguments {
 public:
  Arguments(int argc, char* argv[]) : words_(argv + std::min(argc, 2), argv + argc) {}

  // The value of option `name` (and of `short_name`, as "-j N" or "-jN"), removed.
  std::optional<std::string> Value(std::string_view name, std::string_view short_name = {}) {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::string& word = words_[i];
      std::optional<std::string> value;
      std::size_t taken = 1;
      if (word == name || (!short_name.empty() && word == short_name)) {
        if (i + 1 == words_.size()) throw UsageError(std::string(name) + " needs a value");
        value = words_[i + 1];
        taken = 2;
      } else if (word.starts_with(std::string(name) + "=")) {
        value = word.substr(name.size() + 1);
      } else if (!short_name.empty() && word.starts_with(short_name)) {
        value = word.substr(short_name.size());
      }
      if (value) {
        words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i),
                     words_.begin() + static_cast<std::ptrdiff_t>(i + taken));
        return value;
      }
    }
    return std::nullopt;
  }

  bool Flag(std::string_view name) {
    for (std::size_t i = 0; i < words_.size(); ++i)
      if (words_[i] == name) {
        words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    return false;
  }

  // The first word, removed; empty when there is none.
  std::string TakeFirst() {
    if (words_.empty()) return {};
    std::string first = words_.front();
    words_.erase(words_.begin());
    return first;
  }

  // What is left: the positional words; no option may be among them.
  std::vector<std::string> Rest(std::size_t at_least, std::optional<std::size_t> at_most) const {
    for (const std::string& word : words_)
      if (word.starts_with("-") && word != "-") throw UsageError("unknown option '" + word + "'");
    if (words_.size() < at_least || (at_most && words_.size() > *at_most))
      throw UsageError("wrong number of arguments");
    return words_;
  }

 private:
  std::vector<std::string> words_;
};

std::int64_t PositiveInteger(const std::string& text, std::string_view what) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1)
    throw UsageError(std::string(what) + " must be a positive whole number, not '" + text + "'");
  return value;
}

fs::path ThisProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find this program's path: " + error.message());
  return self;
}

fs::path BatchFolder(const std::string& given) {
  const fs::path absolute = fs::absolute(given).lexically_normal();
  return absolute.has_filename() ? absolute : absolute.parent_path();
}

int Plan(Arguments& arguments) {
  const std::optional<std::string> template_file = arguments.Value("--template");
  const std::optional<std::string> out = arguments.Value("--out");
  if (!template_file || !out) throw UsageError("plan needs --template PARAMS and --out DIR");
  const bool replan = arguments.Flag("--replan");
  const std::vector<std::string> volumes = arguments.Rest(1, std::nullopt);
  const batch_plan::PlannedBatch planned =
      batch_plan::Plan({*template_file, *out, {volumes.begin(), volumes.end()}, replan});
  for (const std::string& warning : planned.warnings)
    std::cerr << "glialink-batch: warning: " << Printable(warning, true) << std::endl;
  const auto count = static_cast<std::int64_t>(planned.manifest.volumes.size());
  const auto volumes_text = [](std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " volume" : " volumes");
  };
  const std::string folder = "'" + BatchFolder(*out).string() + "'";
  if (planned.unchanged)
    std::cout << "unchanged: " << volumes_text(count) << " in " << folder << std::endl;
  else if (planned.added == count)
    std::cout << "planned " << volumes_text(count) << " in " << folder << std::endl;
  else
    std::cout << "added " << volumes_text(planned.added) << " to " << folder << " ("
              << volumes_text(count) << " in all"
              << (planned.replanned > 0 ? "; replanned " + volumes_text(planned.replanned) + ", " +
                                              std::to_string(planned.to_run_again) + " to run again"
                                        : std::string())
              << ")" << std::endl;
  return 0;
}

int Run(Arguments& arguments, bool one) {
  local_runner::Options options;
  if (!one)
    if (const std::optional<std::string> jobs = arguments.Value("--jobs", "-j"))
      options.jobs = PositiveInteger(*jobs, "-j");
  const std::vector<std::string> words = arguments.Rest(one ? 2 : 1, one ? 2 : 1);
  const fs::path dir = BatchFolder(words[0]);
  if (one) options.only = PositiveInteger(words[1], "the volume index");
  options.glialink = local_runner::GlialinkExecutable();
  const local_runner::Outcome outcome = local_runner::Run(manifest::Read(dir), options, std::cout);
  if (outcome.stopped_by != 0) return 128 + outcome.stopped_by;
  return outcome.failed > 0 ? 1 : 0;
}

int Slurm(Arguments& arguments) {
  slurm::Options options;
  options.partition = arguments.Value("--partition");
  options.time = arguments.Value("--time");
  if (const std::optional<std::string> k = arguments.Value("--max-running"))
    options.max_running = PositiveInteger(*k, "--max-running");
  const bool submit = arguments.Flag("--submit");
  const fs::path dir = BatchFolder(arguments.Rest(1, 1)[0]);
  const BatchManifest manifest = manifest::Read(dir);
  const fs::path script = slurm::WriteScript(manifest, dir, ThisProgram(), options);
  if (submit) {
    std::cout << slurm::Submit(script) << std::endl;
  } else {
    std::cout << "wrote '" << script.string() << "' (" << manifest.volumes.size()
              << " tasks); submit it with: sbatch " << slurm::ShellQuoted(script.string())
              << std::endl;
  }
  return 0;
}

int Gather(Arguments& arguments) {
  const std::optional<std::string> samples_file = arguments.Value("--samples");
  const fs::path dir = BatchFolder(arguments.Rest(1, 1)[0]);
  const BatchManifest manifest = manifest::Read(dir);
  std::optional<batch_gather::SampleSheetTable> samples;
  if (samples_file) {
    std::ifstream file(*samples_file, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read the sample sheet '" + *samples_file + "'");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    samples = batch_gather::SampleSheet(text, *samples_file);
  }
  const batch_gather::Gathered gathered =
      batch_gather::Gather(manifest, dir, samples ? &*samples : nullptr);
  for (const std::string& warning : gathered.warnings)
    std::cerr << "glialink-batch: warning: " << warning << std::endl;
  std::cout << "gathered " << gathered.complete << " of " << manifest.volumes.size()
            << " volumes into '" << (dir / batch_layout::somas_c).string() << "' and '"
            << (dir / batch_layout::extensions_c).string() << "' (" << gathered.failed
            << " failed, " << gathered.running << " running, " << gathered.not_run
            << " not run; see '" << (dir / batch_layout::summary_c).string() << "')" << std::endl;
  return 0;
}

// "chunked run" and "chunked resume": the processes and threads of the pool.
chunked_runner::Options PoolOptions(Arguments& arguments) {
  chunked_runner::Options options;
  options.threads = 1;
  if (const std::optional<std::string> threads = arguments.Value("--threads"))
    options.threads = PositiveInteger(*threads, "--threads");
  if (const std::optional<std::string> jobs = arguments.Value("--jobs", "-j"))
    options.processes = PositiveInteger(*jobs, "-j");
  else
    options.processes = std::max<std::int64_t>(
        1, batch_resources::UsableProcessors() / std::max<std::int64_t>(1, *options.threads));
  options.glialink = local_runner::GlialinkExecutable();
  return options;
}

int ChunkedStatus(const chunked_runner::Outcome& outcome) {
  if (outcome.stopped_by != 0) return 128 + outcome.stopped_by;
  return outcome.failed ? 1 : 0;
}

int Chunked(Arguments& arguments) {
  const std::string command = arguments.TakeFirst();
  if (command == "plan") {
    const std::optional<std::string> out = arguments.Value("--out");
    if (!out) throw UsageError("chunked plan needs PARAMS and --out DIR");
    const std::vector<std::string> words = arguments.Rest(1, 1);
    const chunked_plan::Planned planned =
        chunked_plan::Plan({words[0], *out, local_runner::GlialinkExecutable()});
    for (const std::string& warning : planned.warnings)
      std::cerr << "glialink-batch: warning: " << Printable(warning, true) << std::endl;
    std::cout << "planned " << planned.passes.size() << " passes in '" << planned.dir.string()
              << "'" << std::endl;
    return 0;
  }
  if (command == "run" || command == "resume") {
    const chunked_runner::Options options = PoolOptions(arguments);
    const fs::path dir = BatchFolder(arguments.Rest(1, 1)[0]);
    return ChunkedStatus(
        chunked_runner::Run(dir, options, command == "resume", std::cout, std::cerr));
  }
  if (command == "step") {
    const std::vector<std::string> words = arguments.Rest(2, 4);
    std::optional<std::pair<std::int64_t, std::int64_t>> group;
    if (words.size() == 4)
      group = {PositiveInteger(words[2], "the group"), PositiveInteger(words[3], "the groups")};
    else if (words.size() == 2 ? words[1] != chunked_folder::finish_c
                               : words[2] != chunked_folder::merge_c)
      throw UsageError("chunked step needs DIR PASS A G, DIR PASS merge or DIR finish");
    chunked_runner::Options options;
    options.glialink = local_runner::GlialinkExecutable();
    return ChunkedStatus(
        chunked_runner::RunGroup(BatchFolder(words[0]), words[1], group, options, std::cerr));
  }
  if (command == "slurm") {
    chunked_slurm::Options options;
    options.partition = arguments.Value("--partition");
    options.time = arguments.Value("--time");
    options.mem = arguments.Value("--mem");
    if (const std::optional<std::string> k = arguments.Value("--max-running"))
      options.max_running = PositiveInteger(*k, "--max-running");
    if (const std::optional<std::string> c = arguments.Value("--cpus-per-task"))
      options.cpus_per_task = PositiveInteger(*c, "--cpus-per-task");
    if (const std::optional<std::string> g = arguments.Value("--groups"))
      options.groups = PositiveInteger(*g, "--groups");
    const bool submit = arguments.Flag("--submit");
    const fs::path dir = BatchFolder(arguments.Rest(1, 1)[0]);
    const std::vector<chunked_slurm::Script> scripts =
        chunked_slurm::Scripts(chunked_steps::ReadPassesTable(dir), dir, ThisProgram(), options);
    const fs::path submit_script = chunked_slurm::WriteScripts(scripts, dir);
    if (submit) {
      const std::vector<std::string> ids = chunked_slurm::Submit(submit_script);
      if (ids.empty()) throw std::runtime_error("sbatch gave no job id");
      std::cout << ids.back() << std::endl;
    } else {
      std::cout << "wrote " << scripts.size() - 1 << " job scripts and '" << submit_script.string()
                << "'; submit them with: bash " << slurm::ShellQuoted(submit_script.string())
                << std::endl;
    }
    return 0;
  }
  throw UsageError(command.empty() ? "chunked needs a command (plan, run, resume, slurm)"
                                   : "unknown chunked command '" + command + "'");
}

// The report is a Python program (pandas, scipy, matplotlib): this process becomes it, so
// that its output, its status and Ctrl-C are the command's own.
[[noreturn]] void Report(Arguments& arguments) {
  const std::optional<std::string> samples_file = arguments.Value("--samples");
  const std::optional<std::string> by = arguments.Value("--by");
  if (!samples_file || !by) throw UsageError("report needs --samples SHEET and --by COLUMN");
  const std::optional<std::string> unit = arguments.Value("--unit");
  const bool include_edge_cells = arguments.Flag("--include-edge-cells");
  const std::string dir = arguments.Rest(1, 1)[0];
  const fs::path program = batch_report::Program(ThisProgram());
  const std::string python = batch_report::Interpreter();
  std::vector<std::string> words = {python,        program.string(), dir, "--samples",
                                    *samples_file, "--by",           *by};
  if (unit) words.insert(words.end(), {"--unit", *unit});
  if (include_edge_cells) words.emplace_back("--include-edge-cells");
  std::cout.flush();
  batch_report::Become(words);
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << usage_c;
      return std::cout.flush() ? 0 : 1;
    }
    const progress::ConsoleGuard console_guard;
    Arguments arguments(argc, argv);
    if (command == "plan") return Plan(arguments);
    if (command == "run") return Run(arguments, false);
    if (command == "run-one") return Run(arguments, true);
    if (command == "slurm") return Slurm(arguments);
    if (command == "gather") return Gather(arguments);
    if (command == "report") Report(arguments);
    if (command == "chunked") return Chunked(arguments);
    throw UsageError(command.empty() ? "no command given" : "unknown command '" + command + "'");
  } catch (const UsageError& error) {
    std::cerr << "glialink-batch: " << Printable(error.what(), true) << "\n\n" << usage_c;
    return usage_status_c;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "glialink-batch: " << Printable(error.what(), true) << std::endl;
    return 1;
  }
}
