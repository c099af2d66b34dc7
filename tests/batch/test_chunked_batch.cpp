// glialink-batch's chunked commands over the passes of tests/support/fake_chunked_passes.hpp
// (fake_chunked_glialink stands for glialink): the plan, a local run and its resumption after
// a task is killed, the Slurm chain (its scripts run one after another, as Slurm would), and
// the reading of glialink's answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/chunked_steps.hpp"
#include "driver/chunked_folder.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/child_process.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::FileText;
using testing_support::Lines;
using testing_support::ProcessResult;
using testing_support::TempFolder;

const fs::path batch_tool_c = fs::path(GLIALINK_BINARY_DIR) / "driver" / "glialink-batch";
const fs::path fake_glialink_c = fs::path(GLIALINK_BINARY_DIR) / "tests" / "fake_chunked_glialink";

const std::string console_c = "tiles: 5 of 100\nfinish: 7 spread files\n";

// The executions.log lines of a folder's scratch, as a set.
std::multiset<std::string> Executions(const fs::path& dir) {
  const std::vector<std::string> lines =
      Lines(FileText(dir / chunked_folder::scratch_c / "executions.log"));
  return {lines.begin(), lines.end()};
}

class ChunkedBatch : public testing::Test {
 protected:
  void SetUp() override {
    WriteTiffVolume(folder_.path() / "volume.tif", Volume<std::uint8_t>(Shape{3, 8, 8}, 7));
    std::ofstream(folder_.path() / "params.txt")
        << "data_path = 'volume.tif'\nsoma_low_c = 0.35\nsoma_high_c = 0.6\n"
           "ext_low_c = 100.0\next_high_c = 0.1\nsoma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]\n"
           "max_straight_sq_dist_c = 100\nmax_weighted_length_c = 0.05\nmin_area_c = 100\n"
           "region = 'all'\nchunk_shape = [2, 4, 4]\n";
  }

  ProcessResult Batch(const std::vector<std::string>& arguments,
                      const std::string& environment = "") const {
    return testing_support::Run(batch_tool_c, arguments, folder_.path(), 120, [environment] {
      setenv("GLIALINK", fake_glialink_c.c_str(), 1);
      if (!environment.empty()) putenv(strdup(environment.c_str()));
      return true;
    });
  }

  fs::path Planned(const std::string& name) const {
    const ProcessResult planned = Batch({"chunked", "plan", "params.txt", "--out", name});
    EXPECT_EQ(planned.exit_status, 0) << planned.err;
    return folder_.path() / name;
  }

  const TempFolder folder_{"glialink-chunked-batch"};
};

TEST_F(ChunkedBatch, APlanHoldsTheParametersWithAbsolutePathsAndThePasses) {
  const ProcessResult planned = Batch({"chunked", "plan", "params.txt", "--out", "run"});
  ASSERT_EQ(planned.exit_status, 0) << planned.err;
  const fs::path dir = folder_.path() / "run";
  EXPECT_EQ(planned.out, "planned 2 passes in '" + dir.string() + "'\n");
  const std::string parameters = FileText(dir / chunked_folder::parameters_c);
  EXPECT_NE(parameters.find("data_path = \"" + (folder_.path() / "volume.tif").string() + "\""),
            std::string::npos)
      << parameters;
  EXPECT_NE(parameters.find("output_dir = \"" + (dir / "results").string() + "/\""),
            std::string::npos)
      << parameters;
  EXPECT_NE(parameters.find("chunk_shape = [2, 4, 4]\n"), std::string::npos);
  EXPECT_EQ(FileText(dir / chunked_folder::passes_c),
            "pass\ttasks\tmerge\ntiles\t5\tmerge\nspread\t\tnone\n");
  EXPECT_TRUE(fs::is_directory(dir / chunked_folder::scratch_c));

  const std::string text = FileText(folder_.path() / "params.txt");
  struct Case {
    std::string name;
    std::string text;  // of the parameter file
    std::string out;   // the folder planned into
    std::string message;
    std::string environment = "";
  };
  const std::vector<Case> cases = {
      {"a folder that holds something", text, "run",
       "' is not empty; plan a chunked run into a new folder"},
      {"with_plot", text + "with_plot = True\n", "other", "sets with_plot"},
      {"no chunk_shape", text.substr(0, text.find("chunk_shape")), "other",
       "sets no chunk_shape, which a chunked run needs"},
      {"a parameter that does not parse", text + "min_area_c = 'many'\n", "other", "min_area_c"},
      {"a glialink that lists no passes", text, "other", "passes ended with exit status 1",
       "GLIALINK=/bin/false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(folder_.path() / "changed.txt") << c.text;
    const ProcessResult refused =
        Batch({"chunked", "plan", "changed.txt", "--out", c.out}, c.environment);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(folder_.path() / "other"));
  }
  EXPECT_EQ(FileText(dir / chunked_folder::passes_c).substr(0, 5), "pass\t");
}

TEST_F(ChunkedBatch, AKilledTaskIsRunAgainByResumeAloneWithTheSameResults) {
  const fs::path clean = Planned("clean");
  const ProcessResult run = Batch({"chunked", "run", "clean", "-j", "3"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, console_c);
  EXPECT_EQ(FileText(clean / chunked_folder::console_c), console_c);
  const std::string results = FileText(clean / "results" / "results.txt");
  EXPECT_EQ(Lines(results).size(), 5U + 7U);
  EXPECT_EQ(Executions(clean).size(), 5U + 7U + 1U);
  // A second run is refused; a resume of a complete run runs nothing and prints the console.
  const ProcessResult again = Batch({"chunked", "run", "clean"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("have run already; 'glialink-batch chunked resume"), std::string::npos)
      << again.err;
  const ProcessResult complete = Batch({"chunked", "resume", "clean"});
  EXPECT_EQ(complete.exit_status, 0) << complete.err;
  EXPECT_EQ(complete.out, console_c);
  EXPECT_EQ(Executions(clean).size(), 5U + 7U + 1U);

  // kill -9 of a task while its pass runs.
  const fs::path dir = Planned("killed");
  setenv("GLIALINK", fake_glialink_c.c_str(), 1);
  setenv("GLIALINK_TEST_SLOW_TASK", "spread 2", 1);
  const pid_t batch =
      child_process::Start({{batch_tool_c.string(), "chunked", "run", dir.string(), "-j", "2"},
                            folder_.path() / "killed.out",
                            folder_.path() / "killed.err",
                            false});
  unsetenv("GLIALINK_TEST_SLOW_TASK");
  const fs::path started = dir / chunked_folder::scratch_c / "started" / "spread-2";
  for (int wait = 0; wait < 600 && !fs::exists(started); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(started));
  ASSERT_EQ(kill(std::stoi(FileText(started)), SIGKILL), 0);
  const int status = testing_support::WaitFor(batch);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(FileText(folder_.path() / "killed.err")
                .find("pass 'spread', task 2 failed (killed by signal 9"),
            std::string::npos)
      << FileText(folder_.path() / "killed.err");
  EXPECT_EQ(FileText(folder_.path() / "killed.out"), "");
  EXPECT_FALSE(fs::exists(dir / "results" / "results.txt"));

  // The steps a resume must run: those without a marker now.
  std::multiset<std::string> expected = Executions(dir);
  for (int task = 0; task < 7; ++task)
    if (!fs::exists(dir / chunked_folder::scratch_c / chunked_folder::markers_c / "spread" /
                    std::to_string(task)))
      expected.insert("spread " + std::to_string(task));
  expected.insert("finish");
  EXPECT_NE(expected.count("spread 2"), 1U);
  const ProcessResult resumed = Batch({"chunked", "resume", "killed", "-j", "2"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, console_c);
  EXPECT_EQ(Executions(dir), expected);
  EXPECT_EQ(FileText(dir / "results" / "results.txt"), results);
}

TEST_F(ChunkedBatch, AFailedTaskStopsTheRunNamingItsPassTaskAndChunk) {
  const fs::path dir = Planned("failing");
  const ProcessResult run =
      Batch({"chunked", "run", "failing", "-j", "1"}, "GLIALINK_TEST_FAILING_TASK=tiles 3");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("pass 'tiles', task 3 failed (exit status 1): glialink: pass 'tiles', "
                         "task 3 failed: chunk 3 [0, 0, 24] cannot be read"),
            std::string::npos)
      << run.err;
  // One process at a time: nothing after the failure started.
  EXPECT_EQ(Executions(dir),
            (std::multiset<std::string>{"tiles 0", "tiles 1", "tiles 2", "tiles 3"}));
}

// A fake sbatch on PATH: it records its arguments and answers job ids 101, 102, ...
fs::path FakeSbatch(const fs::path& folder) {
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "sbatch") << "#!/bin/bash\n"
                                   "n=$(( $(wc -l < \"$0.log\" 2>/dev/null || echo 0) + 101 ))\n"
                                   "echo \"$*\" >> \"$0.log\"\n"
                                   "echo \"$n;cluster\"\n";
  fs::permissions(bin / "sbatch", fs::perms::owner_all);
  return bin;
}

TEST_F(ChunkedBatch, TheSlurmChainRunsEveryStepAfterTheOneBefore) {
  const fs::path dir = Planned("slurm");
  const std::vector<std::string> slurm = {"chunked", "slurm",         "slurm", "--partition",
                                          "short",   "--max-running", "4",     "--groups",
                                          "3",       "--mem",         "2G"};
  const ProcessResult written = Batch(slurm);
  ASSERT_EQ(written.exit_status, 0) << written.err;
  const fs::path scripts = dir / chunked_folder::slurm_c;
  const std::vector<std::string> jobs = {"01-tiles.sbatch", "02-tiles-merge.sbatch",
                                         "03-spread.sbatch", "04-finish.sbatch"};
  for (const std::string& job : jobs) ASSERT_TRUE(fs::exists(scripts / job)) << job;
  const std::string tiles = FileText(scripts / "01-tiles.sbatch");
  for (const std::string& line : std::vector<std::string>{
           "#SBATCH --array=1-3%4\n", "#SBATCH --partition=short\n", "#SBATCH --mem=2G\n",
           "#SBATCH --output=\"" + (scripts / "logs").string() + "/%x_%A_%a.out\"\n",
           "' chunked step '" + dir.string() + "' 'tiles' \"$SLURM_ARRAY_TASK_ID\" 3\n"})
    EXPECT_NE(tiles.find(line), std::string::npos) << line << " in\n" << tiles;
  const std::string merge = FileText(scripts / "02-tiles-merge.sbatch");
  EXPECT_EQ(merge.find("--array"), std::string::npos);
  EXPECT_NE(merge.find("' chunked step '" + dir.string() + "' 'tiles' merge\n"), std::string::npos);
  // The count of spread is read when it runs: as many groups as the first pass has.
  EXPECT_NE(FileText(scripts / "03-spread.sbatch").find("#SBATCH --array=1-3%4\n"),
            std::string::npos);

  // Submitted: each job after the one before, and the last one's id printed.
  const fs::path bin = FakeSbatch(folder_.path());
  const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
  std::vector<std::string> submit = slurm;
  submit.emplace_back("--submit");
  const ProcessResult submitted = Batch(submit, path);
  ASSERT_EQ(submitted.exit_status, 0) << submitted.err;
  EXPECT_EQ(submitted.out, "104\n");
  std::vector<std::string> expected;
  for (std::size_t k = 0; k < jobs.size(); ++k)
    expected.push_back(
        "--parsable --kill-on-invalid-dep=yes " +
        (k == 0 ? std::string() : "--dependency=afterok:" + std::to_string(100 + k) + " ") +
        (scripts / jobs[k]).string());
  EXPECT_EQ(Lines(FileText(bin / "sbatch.log")), expected);

  // The jobs run in order as Slurm would run them: the console and the results of a local run.
  for (const std::string& job : jobs) {
    const std::string text = FileText(scripts / job);
    const std::size_t array = text.find("--array=1-");
    const int array_tasks = array == std::string::npos ? 1 : text[array + 10] - '0';
    for (int a = 1; a <= array_tasks; ++a) {
      const ProcessResult ran =
          testing_support::Run("/bin/bash", {(scripts / job).string()}, folder_.path(), 120, [a] {
            setenv("GLIALINK", fake_glialink_c.c_str(), 1);
            setenv("SLURM_ARRAY_TASK_ID", std::to_string(a).c_str(), 1);
            return true;
          });
      ASSERT_EQ(ran.exit_status, 0) << job << " " << a << ": " << ran.err;
    }
  }
  EXPECT_EQ(FileText(dir / chunked_folder::console_c), console_c);
  EXPECT_EQ(Executions(dir).size(), 5U + 7U + 1U);
  const fs::path local = Planned("local");
  ASSERT_EQ(Batch({"chunked", "run", "local"}).exit_status, 0);
  EXPECT_EQ(FileText(dir / "results" / "results.txt"), FileText(local / "results" / "results.txt"));
}

TEST_F(ChunkedBatch, GlialinkInTasksGivesTheConsoleAndResultsOfTheRunInMemory) {
  example_volume::Options options;
  options.shape = Shape{12, 620, 620};
  options.cells = 2;
  WriteTiffVolume(folder_.path() / "cells.tif", example_volume::Generated(options).volume);
  const std::string parameters = testing_support::ValidParameters("cells.tif");
  std::ofstream(folder_.path() / "in-memory.txt") << parameters << "output_dir = 'in-memory'\n";
  std::ofstream(folder_.path() / "chunked.txt")
      << parameters << "output_dir = 'chunked'\nchunk_shape = [4, 40, 48]\n";
  const ProcessResult in_memory = testing_support::Run(testing_support::GlialinkExecutable(),
                                                       {"in-memory.txt"}, folder_.path());
  ASSERT_EQ(in_memory.exit_status, 0) << in_memory.err;

  const auto batch = [&](const std::vector<std::string>& arguments) {
    return testing_support::Run(batch_tool_c, arguments, folder_.path(), 300, [] {
      setenv("GLIALINK", testing_support::GlialinkExecutable().c_str(), 1);
      return true;
    });
  };
  const ProcessResult planned = batch({"chunked", "plan", "chunked.txt", "--out", "run"});
  ASSERT_EQ(planned.exit_status, 0) << planned.err;
  const ProcessResult run = batch({"chunked", "run", "run", "-j", "3"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(testing_support::MaskedTimes(run.out), testing_support::MaskedTimes(in_memory.out));
  for (const std::string table : {"somas.csv", "extensions.csv", "sholl.csv", "soma_labels.tif",
                                  "extension_labels.tif", "somas_with_extensions_labels.tif"}) {
    SCOPED_TRACE(table);
    const std::string expected = FileText(folder_.path() / "in-memory" / table);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(FileText(folder_.path() / "chunked" / table) == expected);
  }
  // The scratch folder of a planned run stays, with a marker for every task.
  EXPECT_TRUE(fs::is_directory(folder_.path() / "run" / chunked_folder::scratch_c / "raw.zarr"));
}

TEST(ChunkedSteps, GroupsCoverEveryTaskOnceInRunsOfNearlyEqualSize) {
  struct Case {
    std::int64_t tasks;
    std::int64_t groups;
  };
  for (const Case c : {Case{7, 3}, Case{3, 7}, Case{0, 2}, Case{256, 256}, Case{1000003, 256},
                       Case{std::int64_t{1} << 62, 255}}) {
    SCOPED_TRACE(std::to_string(c.tasks) + " in " + std::to_string(c.groups));
    std::int64_t next = 0;
    std::int64_t smallest = c.tasks;
    std::int64_t largest = 0;
    for (std::int64_t g = 1; g <= c.groups; ++g) {
      const chunked_steps::TaskRange range = chunked_steps::GroupTasks(c.tasks, g, c.groups);
      EXPECT_EQ(range.begin, next);
      smallest = std::min(smallest, range.end - range.begin);
      largest = std::max(largest, range.end - range.begin);
      next = range.end;
    }
    EXPECT_EQ(next, c.tasks);
    EXPECT_LE(largest - smallest, 1);
  }
  EXPECT_THROW((void)chunked_steps::GroupTasks(7, 4, 3), std::invalid_argument);
}

TEST(ChunkedSteps, AnswersThatAreNotGlialinksAreRefused) {
  EXPECT_EQ(chunked_steps::ParsedStatus("tasks 3\npending 0\npending 2\nmerge pending\n").pending,
            (std::vector<std::int64_t>{0, 2}));
  for (const std::string answer :
       {"", "tasks 3\n", "tasks 3\npending 3\nmerge none\n",
        "tasks 3\npending 2\npending 1\n"
        "merge none\n",
        "pending 0\ntasks 3\nmerge none\n", "tasks -1\nmerge none\n", "tasks 3\nmerge maybe\n"}) {
    SCOPED_TRACE(answer);
    EXPECT_THROW((void)chunked_steps::ParsedStatus(answer), std::runtime_error);
  }
  for (const std::string answer : {"", "tiles\t5\n", "tiles\tmany\tmerge\n", "\t5\tnone\n"}) {
    SCOPED_TRACE(answer);
    EXPECT_THROW((void)chunked_steps::ParsedPasses(answer), std::runtime_error);
  }
}

}  // namespace
}  // namespace glia
