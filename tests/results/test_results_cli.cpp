// The results from the outside: glialink writes nothing without output_dir, the same console
// text with it, refuses an unusable folder before it starts, and leaves no result file under
// its name when the run or the writing fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::process_result_t;

const fs::path glialink_c = testing_support::GlialinkExecutable();

const std::set<std::string> results_c = {
    "soma_labels.tif", "extension_labels.tif", "somas_with_extensions_labels.tif",
    "somas.csv",       "extensions.csv",       "summary.json"};

// Every path under `folder`, relative to it.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

// The console text with the date and elapsed-time lines, which change from run to run, masked.
std::string Masked(const std::string& out) {
  std::string masked;
  for (const std::string& line : Lines(out))
    masked += (line.starts_with("STARTED: ") || line.starts_with("DONE: ") ||
                       line.starts_with("Elapsed Time=")
                   ? line.substr(0, line.find_first_of(":=") + 1)
                   : line) +
              "\n";
  return masked;
}

class ResultsCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    example_volume::options_t options;
    options.shape = Shape{16, 700, 720};
    options.seed = 3;
    options.cells = 3;
    options_ = options;
    volume_ = example_volume::Generated(options).volume;
  }

  void SetUp() override { WriteTiffVolume(folder_ / "volume.tif", volume_); }

  void WriteParams(const std::string& extra) const {
    std::ofstream(folder_ / "params.txt")
        << example_volume::ParameterFile("volume.tif", options_) << extra;
  }
  [[nodiscard]] process_result_t Run() const {
    return testing_support::Run(glialink_c, {"params.txt"}, folder_);
  }
  [[nodiscard]] std::set<std::string> ResultNames(const fs::path& out) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / out)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("soma_") || name == "soma_labels.tif") names.insert(name);
    }
    return names;
  }

  static example_volume::options_t options_;
  static Volume<std::uint16_t> volume_;
  testing_support::temp_folder_t temp_{"glialink-results-cli"};
  const fs::path& folder_ = temp_.path();
};

example_volume::options_t ResultsCli::options_;
Volume<std::uint16_t> ResultsCli::volume_;

TEST_F(ResultsCli, WritesNothingWithoutOutputDirAndTheSameConsoleTextWithIt) {
  WriteParams("");
  const std::set<std::string> before = Tree(folder_);
  const process_result_t plain = Run();
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(Tree(folder_), before);

  WriteParams("output_dir = 'results/run 1'\n");
  const process_result_t with_results = Run();
  ASSERT_EQ(with_results.exit_status, 0) << with_results.err;
  EXPECT_EQ(with_results.err, "");
  EXPECT_EQ(Masked(with_results.out), Masked(plain.out));
  EXPECT_EQ(ResultNames("results/run 1"), results_c);
  for (const auto& entry : fs::directory_iterator(folder_ / "results/run 1"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

  // Again into the same folder: the files are replaced, none is left over.
  const std::set<std::string> first = Tree(folder_ / "results/run 1");
  const process_result_t again = Run();
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(Tree(folder_ / "results/run 1"), first);
}

TEST_F(ResultsCli, RefusesAnUnusableOutputFolderBeforeTheStartLine) {
  std::ofstream(folder_ / "a file") << "not a folder";
  for (const std::string folder : {"a file", "a file/below"}) {
    SCOPED_TRACE(folder);
    WriteParams("output_dir = '" + folder + "'\n");
    const process_result_t run = Run();
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("output folder '" + folder + "'"), std::string::npos) << run.err;
  }
}

TEST_F(ResultsCli, AFailingRunLeavesNoResultFile) {
  // The volume cannot be read: the run stops after the start line.
  WriteParams("output_dir = 'out'\n");
  std::ofstream(folder_ / "volume.tif") << "not a TIFF file";
  const process_result_t unreadable = Run();
  EXPECT_NE(unreadable.exit_status, 0);
  EXPECT_EQ(Lines(unreadable.out).size(), 1u) << unreadable.out;
  EXPECT_TRUE(fs::is_empty(folder_ / "out"));

  // The writing fails (a folder holds the name of one of the files): no result file appears,
  // and the run ends without its end line.
  WriteTiffVolume(folder_ / "volume.tif", volume_);
  fs::create_directory(folder_ / "out" / "extensions.csv");
  const process_result_t blocked = Run();
  EXPECT_NE(blocked.exit_status, 0);
  EXPECT_NE(blocked.err.find("extensions.csv"), std::string::npos) << blocked.err;
  EXPECT_EQ(blocked.out.find("DONE: "), std::string::npos);
  EXPECT_EQ(Tree(folder_ / "out"), std::set<std::string>{"extensions.csv"});
}

}  // namespace
}  // namespace glia
