// The run from a volume already in memory (as the Python module makes it) against the run from
// the volume file, through the one sequence both use; its refusals; and a cancelled parallel
// run, which stops without leaving a worker process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/params.hpp"
#include "driver/run.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/cancellation.hpp"
#include "platform/system/interruption.hpp"
#include "platform/system/progress.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

// Progress to nowhere; loops on the threads a run of default parameters uses.
const RunContext run_threads(run::ThreadCount(RunParameters{}));

namespace fs = std::filesystem;

// The console without the lines that hold dates and times.
std::string Timeless(const std::string& console) {
  std::istringstream lines(console);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("STARTED: ") && !line.starts_with("DONE: ") &&
        !line.starts_with("Elapsed Time="))
      kept += line + "\n";
  return kept;
}

// The processes whose parent is this one.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const std::size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) continue;
    std::istringstream fields(text.substr(end_of_name + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == getpid()) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

class InMemoryRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    example_ = new example_volume::ExampleVolume(example_volume::Generated({}));
    folder_ = new testing_support::TempFolder("glialink-in-memory");
    WriteTiffVolume(Path(), example_->volume);
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete example_;
  }
  static std::string Path() { return (folder_->path() / "volume.tif").string(); }

  static RunParameters Parameters(bool in_parallel) {
    RunParameters p =
        parameter_file::Parsed(testing_support::ValidParameters(Path()), "params.txt");
    p.in_parallel = in_parallel;
    return p;
  }

  static void UseExample(RunState& run) {
    const Volume<std::uint16_t>& input = example_->volume;
    run::UseVolume(
        run, input.shape(), 2, [&](const Block& block) { return AnyVolume(BlockOf(input, block)); },
        "the volume array");
  }

  static example_volume::ExampleVolume* example_;
  static testing_support::TempFolder* folder_;
};

example_volume::ExampleVolume* InMemoryRun::example_ = nullptr;
testing_support::TempFolder* InMemoryRun::folder_ = nullptr;

TEST_F(InMemoryRun, GivesTheConsoleAndMapsOfTheRunFromTheFile) {
  RunState from_file;
  from_file.parameters = Parameters(false);
  std::ostringstream file_console;
  run::Analyse(from_file, run_threads, file_console, run::LoadVolume);

  RunState from_memory;
  from_memory.parameters = Parameters(false);
  std::ostringstream memory_console;
  run::Analyse(from_memory, run_threads, memory_console, UseExample);

  EXPECT_EQ(Timeless(memory_console.str()), Timeless(file_console.str()));
  EXPECT_NE(file_console.str().find("    scale=3.0\n    n = "), std::string::npos);
  EXPECT_EQ(from_memory.soma_maps.label_map, from_file.soma_maps.label_map);
  EXPECT_EQ(from_memory.extension_maps.label_map, from_file.extension_maps.label_map);
  ASSERT_EQ(from_memory.stage_records.size(), from_file.stage_records.size());
  for (std::size_t i = 0; i < from_file.stage_records.size(); ++i)
    EXPECT_EQ(from_memory.stage_records[i].count, from_file.stage_records[i].count);
}

TEST_F(InMemoryRun, RefusesWhatTheFileRunRefusesNamingTheSource) {
  struct Case {
    Shape shape;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{1, 600, 600},
       "the volume array of 1 x 600 x 600 (depths x rows x columns) holds a single plane or "
       "none; a 3-D volume of several planes is needed"},
      {{0, 0, 0}, "the volume array of 0 x 0 x 0 (depths x rows x columns) holds a single plane"},
      {{4, 512, 600},
       "the volume array: the volume of 4 x 512 x 600 (depths x rows x columns) "
       "leaves nothing after the crop"},
      {{4, 513, 600},
       "the volume array: the volume of 4 x 513 x 600 (depths x rows x columns) "
       "leaves 4 x 1 x 88 after the crop; the extension stage takes differences"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape.str());
    RunState run;
    run.parameters = Parameters(false);
    bool cropped = false;
    try {
      run::UseVolume(
          run, c.shape, 1,
          [&](const Block&) {
            cropped = true;
            return AnyVolume();
          },
          "the volume array");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
    }
    EXPECT_FALSE(cropped);
  }
}

TEST_F(InMemoryRun, CancelledDuringTheParallelEnhancementStopsAndLeavesNoWorker) {
  std::atomic<bool> done{false};
  std::atomic<bool> saw_workers{false};
  progress::ForwardingSink sink([](std::string_view, std::int64_t, std::int64_t) {});
  RunContext context(1, &sink);
  // Another thread stands for the caller that asks to stop: once the workers run.
  std::thread canceller([&] {
    while (!done.load()) {
      if (!Children().empty()) {
        saw_workers.store(true);
        context.cancellation().Request();
        interruption::KillWorkers(&context);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  RunState run;
  run.parameters = Parameters(true);
  std::ostringstream console;
  EXPECT_THROW(run::Analyse(run, context, console, UseExample), cancellation::Cancelled);
  done.store(true);
  canceller.join();
  EXPECT_TRUE(saw_workers.load());
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(console.str().find("--- Soma <-> Extension"), std::string::npos);
}

}  // namespace
}  // namespace glia
