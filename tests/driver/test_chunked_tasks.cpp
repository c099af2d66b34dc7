// Done markers and the task loop of a chunked run: which markers count, the order of tasks
// and merges, resuming after a failure, and "glialink --chunked-task" over a planned folder.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chunked_folder.hpp"
#include "driver/chunked_markers.hpp"
#include "driver/chunked_task_command.hpp"
#include "driver/chunked_tasks.hpp"
#include "driver/params.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/atomic_file.hpp"
#include "tests/support/fake_chunked_passes.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using chunked::DoneMarkers;
using chunked::Pass;
using testing_support::FileText;
using testing_support::TempFolder;

std::string ParameterText(const fs::path& volume, const std::string& extra = "") {
  return "data_path = '" + volume.string() +
         "'\n"
         "soma_low_c = 0.35\nsoma_high_c = 0.6\next_low_c = 100.0\next_high_c = 0.1\n"
         "soma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]\nmax_straight_sq_dist_c = 100\n"
         "max_weighted_length_c = 0.05\nmin_area_c = 100\nregion = 'all'\n" +
         extra;
}

RunParameters ParametersOf(const fs::path& volume, const std::string& extra = "") {
  return parameter_file::Parsed(ParameterText(volume, extra), "params.txt");
}

void SetModificationTime(const fs::path& path, time_t seconds) {
  const utimbuf times{seconds, seconds};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class ChunkedMarkers : public testing::Test {
 protected:
  void SetUp() override {
    WriteTiffVolume(volume_, Volume<std::uint8_t>(Shape{3, 8, 8}, 7));
    SetModificationTime(volume_, 1'000'000);
  }
  const TempFolder folder_{"glialink-markers"};
  const fs::path volume_ = folder_.path() / "volume.tif";
  const fs::path scratch_ = folder_.path() / "scratch";
};

TEST_F(ChunkedMarkers, AMarkerCountsOnlyForItsParametersInputPassAndTask) {
  const DoneMarkers marked(scratch_, chunked::RunIdentity(ParametersOf(volume_)));
  marked.MarkDone("filter", 3);
  marked.MarkDone("filter", std::nullopt);

  struct Case {
    std::string name;
    std::function<void()> change;  // of the files, before the check
    std::string extra;             // parameter lines of the check's run
    std::string pass = "filter";
    std::optional<std::int64_t> task = 3;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"the same run", [] {}, "", "filter", 3, true},
      {"the same values written otherwise", [] {}, "min_area_c   =  100 # again\n", "filter", 3,
       true},
      {"another thread count", [] {}, "threads = 3\n", "filter", 3, true},
      {"another parameter value", [] {}, "min_area_c = 101\n", "filter", 3, false},
      {"another chunk shape", [] {}, "chunk_shape = [2, 4, 4]\n", "filter", 3, false},
      {"another task", [] {}, "", "filter", 2, false},
      {"another pass", [] {}, "", "statistics", 3, false},
      {"the merge", [] {}, "", "filter", std::nullopt, true},
      {"the input touched", [&] { SetModificationTime(volume_, 1'000'001); }, "", "filter", 3,
       false},
      {"the input of another shape, same time",
       [&] {
         WriteTiffVolume(volume_, Volume<std::uint8_t>(Shape{4, 8, 8}, 7));
         SetModificationTime(volume_, 1'000'000);
       },
       "", "filter", 3, false},
      {"a marker cut short",
       [&] {
         const fs::path path = marked.PathOf("filter", 3);
         const std::string text = FileText(path);
         WriteFileAtomically(path, text.substr(0, text.size() / 2));
       },
       "", "filter", 3, false},
      {"a marker copied from another task",
       [&] { fs::copy_file(marked.PathOf("filter", 3), marked.PathOf("filter", 4)); }, "", "filter",
       4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTiffVolume(volume_, Volume<std::uint8_t>(Shape{3, 8, 8}, 7));
    SetModificationTime(volume_, 1'000'000);
    marked.MarkDone("filter", 3);
    c.change();
    const DoneMarkers checked(scratch_, chunked::RunIdentity(ParametersOf(volume_, c.extra)));
    EXPECT_EQ(checked.IsDone(c.pass, c.task), c.valid);
  }
}

TEST_F(ChunkedMarkers, APassNameThatIsNotOneFolderIsRefused) {
  const DoneMarkers markers(scratch_, "run");
  for (const std::string name : {"", "..", "a/b", "line\nbreak"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(markers.MarkDone(name, 0), std::invalid_argument);
  }
}

// Passes whose steps are recorded in order; a task of `failing` throws.
class RecordedPasses {
 public:
  std::vector<Pass> Passes(std::int64_t first_tasks, std::int64_t second_tasks,
                           std::int64_t in_flight) {
    std::vector<Pass> passes = {Made("first", first_tasks, true),
                                Made("second", second_tasks, false), Made("last", 1, true)};
    for (Pass& pass : passes) pass.in_flight = in_flight;
    return passes;
  }
  std::vector<std::string> Steps() {
    const std::lock_guard<std::mutex> lock(guard_);
    return steps_;
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(guard_);
    steps_.clear();
  }
  std::string failing;

 private:
  Pass Made(const std::string& name, std::int64_t tasks, bool merge) {
    Pass pass{name,
              [tasks] { return tasks; },
              [this, name](std::int64_t task) {
                const std::string step = name + " " + std::to_string(task);
                if (step == failing) throw std::runtime_error("chunk [1, 0, 0] cannot be read");
                Record(step);
              },
              {},
              1,
              {}};
    if (merge) pass.merge = [this, name] { Record(name + " merge"); };
    return pass;
  }
  void Record(const std::string& step) {
    const std::lock_guard<std::mutex> lock(guard_);
    steps_.push_back(step);
  }
  std::mutex guard_;
  std::vector<std::string> steps_;
};

// Where each step of `steps` stands, for order checks.
std::size_t At(const std::vector<std::string>& steps, const std::string& step) {
  const auto found = std::ranges::find(steps, step);
  EXPECT_NE(found, steps.end()) << step;
  return static_cast<std::size_t>(found - steps.begin());
}

TEST_F(ChunkedMarkers, PassesRunInOrderWithEachMergeAfterItsTasksAndNothingTwice) {
  const RunContext context(4);
  const auto run = [&](const std::vector<Pass>& passes, const DoneMarkers& markers) {
    return context.Use([&] { return chunked::RunPassesWithMarkers(passes, &markers); });
  };
  for (const int in_flight : {1, 4}) {
    SCOPED_TRACE(in_flight);
    const TempFolder scratch("glialink-loop");
    const DoneMarkers markers(scratch.path(), "run");
    RecordedPasses recorded;
    const std::vector<Pass> passes = recorded.Passes(7, 3, in_flight);
    const chunked::PassesOutcome outcome = run(passes, markers);
    EXPECT_EQ(outcome.ran, 7 + 1 + 3 + 1 + 1);
    EXPECT_EQ(outcome.skipped, 0);
    const std::vector<std::string> steps = recorded.Steps();
    ASSERT_EQ(steps.size(), 13U);
    for (int task = 0; task < 7; ++task)
      EXPECT_LT(At(steps, "first " + std::to_string(task)), At(steps, "first merge"));
    for (int task = 0; task < 3; ++task) {
      EXPECT_LT(At(steps, "first merge"), At(steps, "second " + std::to_string(task)));
      EXPECT_LT(At(steps, "second " + std::to_string(task)), At(steps, "last 0"));
    }
    EXPECT_LT(At(steps, "last 0"), At(steps, "last merge"));

    // Again: every step is marked. Without one marker: that step alone.
    recorded.Clear();
    EXPECT_EQ(run(passes, markers).ran, 0);
    fs::remove(markers.PathOf("second", 1));
    EXPECT_EQ(run(passes, markers).ran, 1);
    EXPECT_EQ(recorded.Steps(), std::vector<std::string>{"second 1"});
  }
}

TEST_F(ChunkedMarkers, AFailedTaskStopsTheRunAndAResumeRunsOnlyWhatIsNotDone) {
  const DoneMarkers markers(scratch_, "run");
  RecordedPasses recorded;
  recorded.failing = "second 2";
  const std::vector<Pass> passes = recorded.Passes(4, 5, 1);
  try {
    (void)chunked::RunPassesWithMarkers(passes, &markers);
    FAIL() << "the failure was not reported";
  } catch (const chunked::TaskError& error) {
    EXPECT_EQ(error.pass(), "second");
    EXPECT_EQ(error.task(), 2);
    EXPECT_STREQ(error.what(), "pass 'second', task 2 failed: chunk [1, 0, 0] cannot be read");
  }
  EXPECT_FALSE(markers.IsDone("second", 2));
  EXPECT_EQ(recorded.Steps(), (std::vector<std::string>{"first 0", "first 1", "first 2", "first 3",
                                                        "first merge", "second 0", "second 1"}));
  recorded.failing.clear();
  recorded.Clear();
  std::vector<Pass> wider = passes;
  for (Pass& pass : wider) pass.in_flight = 3;
  const RunContext context(3);
  const chunked::PassesOutcome resumed =
      context.Use([&] { return chunked::RunPassesWithMarkers(wider, &markers); });
  EXPECT_EQ(resumed.skipped, 4 + 1 + 2);
  std::vector<std::string> steps = recorded.Steps();
  std::sort(steps.begin(), steps.begin() + 3);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"second 2", "second 3", "second 4", "last 0", "last merge"}));
}

// "glialink --chunked-task" over a planned folder, in this process.
class ChunkedTaskCommand : public ChunkedMarkers {
 protected:
  void SetUp() override {
    ChunkedMarkers::SetUp();
    fs::create_directories(dir_ / chunked_folder::scratch_c);
    WriteFileAtomically(
        dir_ / chunked_folder::parameters_c,
        ParameterText(volume_, "output_dir = '" + (dir_ / "results").string() + "'\n"));
  }
  struct Answer {
    int status;
    std::string out;
    std::string err;
  };
  Answer Step(const std::vector<std::string>& words) {
    std::vector<std::string> all = {dir_.string()};
    all.insert(all.end(), words.begin(), words.end());
    std::ostringstream out;
    std::ostringstream err;
    const int status = chunked::ChunkedTaskCommand(all, testing_support::FakePasses, out, err);
    return {status, out.str(), err.str()};
  }
  const fs::path dir_ = folder_.path() / "planned";
};

TEST_F(ChunkedTaskCommand, StepsRunInOrderAndSayWhatIsLeft) {
  EXPECT_EQ(Step({"passes"}).out, "tiles\t5\tmerge\nspread\tlater\tnone\n");
  const Answer early = Step({"spread", "0"});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err,
            "glialink: pass 'spread' cannot start yet: the merge of pass 'tiles' is not done\n");
  for (const std::string task : {"0", "1", "2", "3", "4", "merge"})
    ASSERT_EQ(Step({"tiles", task}).status, 0) << task;
  EXPECT_EQ(Step({"passes"}).out, "tiles\t5\tmerge\nspread\t7\tnone\n");
  ASSERT_EQ(Step({"spread", "4"}).status, 0);
  EXPECT_EQ(Step({"spread", "status"}).out,
            "tasks 7\npending 0\npending 1\npending 2\npending 3\npending 5\npending 6\n"
            "merge none\n");
  EXPECT_EQ(Step({"tiles", "status"}).out, "tasks 5\nmerge done\n");
  // A task done is not run again.
  const std::string executed = FileText(dir_ / chunked_folder::scratch_c / "executions.log");
  EXPECT_EQ(Step({"spread", "4"}).status, 0);
  EXPECT_EQ(FileText(dir_ / chunked_folder::scratch_c / "executions.log"), executed);
}

TEST_F(ChunkedTaskCommand, AFailingOrWrongStepSaysWhichAndWhy) {
  for (const std::string task : {"0", "1", "2", "3", "4", "merge"})
    ASSERT_EQ(Step({"tiles", task}).status, 0) << task;
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string message;
  };
  setenv("GLIALINK_TEST_FAILING_TASK", "spread 3", 1);
  const std::vector<Case> cases = {
      {{"spread", "3"},
       1,
       "glialink: pass 'spread', task 3 failed: chunk 3 [0, 0, 24] cannot be read\n"},
      {{"spread", "7"},
       1,
       "glialink: pass 'spread', task 7 failed: there is no such task: the pass has 7 tasks, "
       "from 0\n"},
      {{"spread", "merge"},
       1,
       "glialink: the merge of pass 'spread' failed: the pass has no merge\n"},
      {{"paint", "0"},
       1,
       "glialink: the chunked run in '" + dir_.string() +
           "' has no pass 'paint' (its passes: 'tiles', 'spread')\n"},
      {{"spread", "-1"},
       2,
       "glialink: --chunked-task: the task index must be a whole number from 0, or merge or "
       "status, not '-1'\n"},
      {{"spread"}, 2, "glialink: --chunked-task: 'spread' is not a step\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const Answer answer = Step(c.words);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.err.substr(0, answer.err.find('\n') + 1), c.message);
  }
  unsetenv("GLIALINK_TEST_FAILING_TASK");
  EXPECT_FALSE(
      DoneMarkers(dir_ / chunked_folder::scratch_c,
                  chunked::RunIdentity(parameter_file::Read(dir_ / chunked_folder::parameters_c)))
          .IsDone("spread", 3));
  EXPECT_EQ(Step({"spread", "3"}).status, 0);
}

TEST_F(ChunkedTaskCommand, AProcessThatCutsThePassOtherwiseIsRefused) {
  for (const std::string task : {"0", "1", "2", "3", "4", "merge"})
    ASSERT_EQ(Step({"tiles", task}).status, 0) << task;
  ASSERT_EQ(Step({"spread", "status"}).status, 0);
  // What the count of spread comes from changes under the run.
  const fs::path all = dir_ / chunked_folder::scratch_c / "tiles" / "all.txt";
  WriteFileAtomically(all, FileText(all) + "one more\n");
  const Answer refused = Step({"spread", "0"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.substr(0, refused.err.find(':', 10) + 1),
            "glialink: pass 'spread' has 8 tasks in this process but had 7 when the run began:");
  // A run of other parameters records its own count.
  const DoneMarkers other(dir_ / chunked_folder::scratch_c, "another run");
  EXPECT_NO_THROW(other.RequireTaskCount("spread", 8));
  EXPECT_THROW(other.RequireTaskCount("spread", 9), std::runtime_error);
}

TEST(ChunkedTaskFolder, AFolderThatIsNotPlannedIsNamed) {
  const TempFolder folder("glialink-unplanned");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(chunked::ChunkedTaskCommand({folder.path().string(), "passes"},
                                        testing_support::FakePasses, out, err),
            1);
  EXPECT_EQ(err.str(), "glialink: '" + folder.path().string() +
                           "' is not a planned chunked run: it has no params.txt "
                           "(glialink-batch chunked plan writes one)\n");
}

}  // namespace
}  // namespace glia
