// The thread count changes nothing but the time: the console text and every result file are
// the same bytes for 1, 2, 4 and all processors, sequential and with the scales in worker
// processes; a thread setting that is not a positive integer is refused.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "platform/system/processors.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::ProcessResult;

// Lines that hold the date or a duration differ from run to run; in_parallel is a setting of
// the summary.
std::string WithoutTimes(const std::string& text) {
  std::string kept;
  for (const std::string& line : Lines(text))
    if (line.find("STARTED: ") == std::string::npos && line.find("DONE: ") == std::string::npos &&
        line.find("Elapsed Time=") == std::string::npos &&
        line.find("\"seconds") == std::string::npos &&
        line.find("\"written_at\"") == std::string::npos &&
        line.find("\"in_parallel\"") == std::string::npos)
      kept += line + "\n";
  return kept;
}

// Every file of the output folder by name, summary.json without its times.
std::map<std::string, std::string> Results(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string text = testing_support::FileText(entry.path());
    files[name] = name == "summary.json" ? WithoutTimes(text) : text;
  }
  return files;
}

class Threads : public testing_support::GlialinkCliTest {
 protected:
  static void SetUpTestSuite() {
    options_.shape = Shape{12, 700, 720};
    options_.seed = 5;
    options_.cells = 3;
    volume_ = example_volume::Generated(options_).volume;
  }
  void SetUp() override { WriteTiffVolume(folder_ / "volume.tif", volume_); }

  [[nodiscard]] ProcessResult Run(const std::string& extra,
                                  const std::vector<std::string>& options = {},
                                  const std::function<bool()>& in_child = {}) const {
    Write("params.txt",
          example_volume::ParameterFile("volume.tif", options_) + "output_dir = 'out'\n" + extra);
    std::vector<std::string> arguments = options;
    arguments.emplace_back("params.txt");
    return GlialinkCliTest::Run(arguments, in_child);
  }

  static example_volume::Options options_;
  static Volume<std::uint16_t> volume_;
};

example_volume::Options Threads::options_;
Volume<std::uint16_t> Threads::volume_;

TEST_F(Threads, ConsoleAndResultsAreTheSameBytesForAnyThreadCount) {
  const ProcessResult one = Run("threads = 1\n");
  ASSERT_EQ(one.exit_status, 0) << one.err;
  const std::map<std::string, std::string> expected = Results(folder_ / "out");
  ASSERT_GT(expected.size(), 6u) << "the example should give SWC trees too";
  const int all = processors::Usable();
  for (const std::string& setting : std::vector<std::string>{
           "threads = 2\n", "threads = 4\n", "threads = " + std::to_string(all) + "\n",
           "threads = 4\nin_parallel = True\n", ""}) {
    SCOPED_TRACE(setting);
    const ProcessResult run = Run(setting);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(WithoutTimes(run.out), WithoutTimes(one.out));
    const std::map<std::string, std::string> got = Results(folder_ / "out");
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [file, bytes] : expected) EXPECT_TRUE(got.at(file) == bytes) << file;
  }
}

// The sensitive mode splits skeletons at junctions and attaches continuations and loose
// pieces in their own order: the same bytes for any thread count too.
TEST_F(Threads, SensitiveModeGivesTheSameBytesForAnyThreadCount) {
  const ProcessResult one = Run("tracing = \"sensitive\"\nthreads = 1\n");
  ASSERT_EQ(one.exit_status, 0) << one.err;
  const std::map<std::string, std::string> expected = Results(folder_ / "out");
  for (const std::string& threads : {std::string("4"), std::to_string(processors::Usable())}) {
    SCOPED_TRACE(threads);
    const ProcessResult run = Run("tracing = \"sensitive\"\nthreads = " + threads + "\n");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(WithoutTimes(run.out), WithoutTimes(one.out));
    const std::map<std::string, std::string> got = Results(folder_ / "out");
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [file, bytes] : expected) EXPECT_TRUE(got.at(file) == bytes) << file;
  }
}

TEST_F(Threads, ASettingThatIsNotAPositiveIntegerIsRefused) {
  for (const std::string setting : {"threads = 0\n", "threads = -2\n", "threads = 2.5\n"}) {
    SCOPED_TRACE(setting);
    const ProcessResult run = Run(setting);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("threads"), std::string::npos) << run.err;
  }
}

// The child on the first processor it may use, with GLIALINK_THREADS set when `threads` is.
std::function<bool()> OnOneProcessor(const char* threads) {
  return [threads] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 &&
           (threads == nullptr || setenv("GLIALINK_THREADS", threads, 1) == 0);
  };
}

// More threads than processors: as many threads as processors, said by --explain only, and
// no line on standard error without the program's prefix (the thread library's warning).
TEST_F(Threads, ACountAboveTheProcessorsIsCappedAndSaidByExplain) {
  const ProcessResult one = Run("threads = 1\n");
  ASSERT_EQ(one.exit_status, 0) << one.err;
  const std::map<std::string, std::string> expected = Results(folder_ / "out");
  const struct {
    std::string parameter;
    const char* environment;
    std::string explained;
  } cases[] = {
      {"threads = 8\n", nullptr, "glialink: explain: threads: 8 asked (threads), 1 used"},
      {"", "8", "glialink: explain: threads: 8 asked (GLIALINK_THREADS), 1 used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.explained);
    for (const bool explain : {false, true}) {
      const ProcessResult run = Run(
          c.parameter, explain ? std::vector<std::string>{"--explain"} : std::vector<std::string>{},
          OnOneProcessor(c.environment));
      ASSERT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(WithoutTimes(run.out), WithoutTimes(one.out));
      for (const std::string& line : Lines(run.err))
        EXPECT_TRUE(line.starts_with("glialink: explain: ")) << line;
      EXPECT_EQ(run.err.find(c.explained) != std::string::npos, explain) << run.err;
      EXPECT_EQ(Results(folder_ / "out"), expected);
    }
  }
}

TEST_F(Threads, AThreadSettingWithBlanksOrASignIsRefused) {
  for (const char* setting : {" 4", "4 ", "+4"}) {
    SCOPED_TRACE(setting);
    const ProcessResult run =
        Run("", {}, [setting] { return setenv("GLIALINK_THREADS", setting, 1) == 0; });
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("glialink: GLIALINK_THREADS='" + std::string(setting) +
                           "' is not a positive number of threads"),
              std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace glia
