// The tracing settings from the outside: tracing = "design" with every step at its fixed
// value changes nothing in the console or the results; the sensitive mode runs, records its
// settings in summary.json and measures lengths along the smoothed centre line beside the
// skeleton lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

// Column `name` of every row of a CSV table without quoted fields.
std::vector<std::string> Column(const std::string& table, const std::string& name) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> header;
  for (std::istringstream cells(line); std::getline(cells, line, ',');) header.push_back(line);
  const auto at = std::size_t(std::find(header.begin(), header.end(), name) - header.begin());
  std::vector<std::string> values;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    cells.resize(header.size());
    values.push_back(at < cells.size() ? cells[at] : "");
  }
  return values;
}

class TracingCli : public testing_support::GlialinkCliTest {
 protected:
  static void SetUpTestSuite() {
    options_.shape = Shape{16, 700, 720};
    options_.seed = 5;
    options_.cells = 3;
    volume_ = example_volume::Generated(options_).volume;
  }
  void SetUp() override { WriteTiffVolume(folder_ / "volume.tif", volume_); }

  // Runs with `extra` lines into output folder `out`: (console, result files by name).
  std::pair<std::string, std::map<std::string, std::string>> Run(const std::string& extra,
                                                                 const std::string& out) {
    const testing_support::ProcessResult run =
        RunWith(example_volume::ParameterFile("volume.tif", options_) + "output_dir = \"" + out +
                "\"\nvoxel_size = [2.0, 0.5, 0.5]\nreport = False\n" + extra);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_ / out))
      files[entry.path().filename().string()] = testing_support::FileText(entry.path());
    return {testing_support::MaskedTimes(run.out), files};
  }

  static inline example_volume::Options options_;
  static inline Volume<std::uint16_t> volume_;
};

TEST_F(TracingCli, DefaultModeNamedWithEveryFixedValueChangesNothing) {
  const auto [console, files] = Run("", "plain");
  const auto [named_console, named_files] =
      Run("tracing = \"design\"\next_min_size = 100\next_cleaning = [[0, 1, 0], [1, 1, 1], [0, 1, "
          "0]]\next_top_hat = [2, 2, 2]\nsmoothed_length = False\nsplit_at_junctions = False\n",
          "named");
  EXPECT_EQ(named_console, console);
  ASSERT_EQ(named_files.size(), files.size());
  for (const auto& [name, text] : files) {
    if (name == "summary.json") continue;  // times, the folder and the settings as written
    ASSERT_TRUE(named_files.count(name)) << name;
    EXPECT_EQ(named_files.at(name), text) << name;
  }
  const nlohmann::json summary = nlohmann::json::parse(files.at("summary.json"));
  EXPECT_EQ(summary["parameters"]["tracing"], "design");
  EXPECT_EQ(summary["parameters"]["ext_min_size"], 100);
  EXPECT_EQ(summary["parameters"]["ext_top_hat"], nlohmann::json::array({2, 2, 2}));
  EXPECT_EQ(summary["parameters"]["ext_cleaning"],
            nlohmann::json::parse("[[0.0, 1.0, 0.0], [1.0, 1.0, 1.0], [0.0, 1.0, 0.0]]"));
  EXPECT_EQ(summary["parameters"]["smoothed_length"], false);
}

TEST_F(TracingCli, SensitiveModeRecordsItsSettingsAndSmoothsLengths) {
  const auto [console, files] = Run("tracing = \"sensitive\"\n", "sensitive");
  EXPECT_NE(console.find("--- Extension <-> Extension"), std::string::npos);
  const nlohmann::json p = nlohmann::json::parse(files.at("summary.json"))["parameters"];
  EXPECT_EQ(p["tracing"], "sensitive");
  EXPECT_EQ(p["ext_cleaning"], "none");
  EXPECT_EQ(p["ext_top_hat"], nlohmann::json::array({2, 4, 4}));
  EXPECT_EQ(p["split_at_junctions"], true);
  EXPECT_EQ(p["smoothed_length"], true);

  // The cable length along the smoothed line is shorter than the voxel steps would give:
  // the same trees measured again without the smoothing.
  const auto [stepped_console, stepped] =
      Run("tracing = \"sensitive\"\nsmoothed_length = False\n", "stepped");
  EXPECT_EQ(stepped_console, console);
  const std::vector<std::string> smooth = Column(files.at("somas.csv"), "process_length_um");
  const std::vector<std::string> steps = Column(stepped.at("somas.csv"), "process_length_um");
  EXPECT_EQ(Column(files.at("somas.csv"), "tree_skeleton_length_um"),
            Column(stepped.at("somas.csv"), "tree_skeleton_length_um"));
  ASSERT_EQ(smooth.size(), steps.size());
  int shorter = 0;
  for (std::size_t k = 0; k < smooth.size(); ++k) {
    if (smooth[k].empty()) continue;
    EXPECT_LE(std::stod(smooth[k]), std::stod(steps[k])) << "soma " << k + 1;
    shorter += std::stod(smooth[k]) < 0.97 * std::stod(steps[k]);
  }
  EXPECT_GT(shorter, 0);
}

}  // namespace
}  // namespace glia
