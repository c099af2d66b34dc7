// The glialink executable from the outside: start-up checks, their messages and exit
// statuses, the stops after the start line, and the framing of a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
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
using testing_support::Lines;
using testing_support::ProcessResult;

const std::string valid_parameters_c = testing_support::ValidParameters();

const std::regex date_line_c(
    "(STARTED|DONE): (Mon|Tue|Wed|Thu|Fri|Sat|Sun), "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] [0-9]{4} @ "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
const std::regex elapsed_line_c("Elapsed Time=[0-2][0-9]h [0-5][0-9]m [0-5][0-9]s");

class Glialink : public testing_support::GlialinkCliTest {
 protected:
  // A run that stops right after the start line with a message on standard error.
  void ExpectStopAfterStartLine(const std::string& message_part) const {
    const ProcessResult run = Run({"params.txt"});
    EXPECT_NE(run.exit_status, 0);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], date_line_c)) << lines[0];
    EXPECT_TRUE(lines[0].starts_with("STARTED: ")) << lines[0];
    EXPECT_NE(run.err.find(message_part), std::string::npos) << run.err;
  }
};

TEST_F(Glialink, WithoutArgumentSaysSoAndEndsWithStatusTwo) {
  const ProcessResult run = Run({});
  EXPECT_EQ(run.out, "Missing parameter file argument\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 2);
}

TEST_F(Glialink, WithoutAReadableRegularFileSaysSoAndEndsWithStatusTwo) {
  fs::create_directory(folder_ / "folder");
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"folder"},
                                                    {"absent.txt"},
                                                    {""},
                                                    {"folder", "params.txt", "more"}}) {
    const ProcessResult run = Run(arguments);
    EXPECT_EQ(run.out, "Wrong parameter file path or parameter file unreadable\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 2);
  }
}

TEST_F(Glialink, StopsBeforeTheStartLineOnAParameterFileThatCannotBeUsed) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {valid_parameters_c + "soma_low_c = 'low'\n",
       "params.txt:10: soma_low_c: a number is needed"},
      {"# first\n" + valid_parameters_c + "min_area_c = 10 20\n", "params.txt:11: min_area_c:"},
      {valid_parameters_c + "with_plot = [[1]]\n", "params.txt:10: with_plot:"},
      {"this is not an assignment\n" + valid_parameters_c, "params.txt:1: the line does not parse"},
      {valid_parameters_c.substr(valid_parameters_c.find('\n') + 1),
       "params.txt: data_path: required parameter not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_part);
    Write("params.txt", c.text);
    const ProcessResult run = Run({"params.txt"});
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message_part), std::string::npos) << run.err;
  }
}

TEST_F(Glialink, StopsAfterTheStartLineOnAVolumeThatCannotBeAnalysed) {
  Write("params.txt", valid_parameters_c);
  ExpectStopAfterStartLine("cannot read TIFF file 'volume.tif'");

  Write("volume.tif", "not a TIFF file");
  ExpectStopAfterStartLine("its content is none of the formats read, TIFF or BigTIFF");

  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint16_t>(Shape{1, 600, 600}, 5));
  ExpectStopAfterStartLine("single page");

  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint8_t>(Shape{2, 512, 700}, 5));
  ExpectStopAfterStartLine("leaves nothing after the crop");
}

// No soma in the kept region: the count line reads 0 and the report has no soma line. The one
// voxel that sets the soma range is warned about on standard error only.
TEST_F(Glialink, FramesARunWithoutSomas) {
  Write("params.txt", valid_parameters_c + "with_plot = False\nin_parallel = False\n");
  Volume<std::uint16_t> volume(Shape{2, 530, 540}, 100);
  volume(0, 0, 0) = 60000;  // in the dropped rows: changes nothing
  volume(1, 520, 520) = 120;
  WriteTiffVolume(folder_ / "volume.tif", volume);
  const ProcessResult run = Run({"params.txt", "ignored-argument"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(
      run.err.starts_with("glialink: warning: a few voxels set the soma range: the "
                          "largest value 120 (first at depth 1, row 520, column 520) is "
                          "held by 1 voxel(s)"))
      << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // Every line of a run that finds nothing, in order; "" is an empty line.
  const std::vector<std::string> expected = {
      "STARTED",
      "",
      "--- Soma Detection",
      "    n = 0",
      "",
      "Elapsed",
      "",
      "--- Extension Detection",
      "    scale=0.1",
      "    scale=1.0666666666666667",
      "    scale=2.033333333333333",
      "    scale=3.0",
      "    n = 0",
      "",
      "Elapsed",
      "",
      "--- Soma <-> Extension",
      "    Connected Ext = 0/0",
      "    ()",
      "",
      "Elapsed",
      "",
      "--- Extension <-> Extension",
      "    Connected Ext = 0/0",
      "    ()",
      "",
      "Elapsed",
      "",
      "",
      "",
      "Elapsed",
      "DONE",
  };
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i] == "STARTED" || expected[i] == "DONE") {
      EXPECT_TRUE(std::regex_match(lines[i], date_line_c)) << lines[i];
      EXPECT_TRUE(lines[i].starts_with(expected[i] + ": ")) << lines[i];
    } else if (expected[i] == "Elapsed") {
      EXPECT_TRUE(std::regex_match(lines[i], elapsed_line_c)) << lines[i];
    } else {
      EXPECT_EQ(lines[i], expected[i]);
    }
  }
}

// The generator's volume: the soma count is the number of somas placed in the kept region,
// and the data path is taken from the working directory.
TEST_F(Glialink, FindsTheSomasOfTheExampleVolume) {
  example_volume::Options options;
  options.shape = Shape{16, 700, 720};
  options.seed = 3;
  options.cells = 3;
  const example_volume::ExampleVolume example = example_volume::Generated(options);
  ASSERT_GT(example.somas_in_kept_region, 0);
  fs::create_directory(folder_ / "example");
  WriteTiffVolume(folder_ / "example" / "volume.tif", example.volume, TiffCompression::deflate);
  Write("example/params.txt", example_volume::ParameterFile("example/volume.tif", options));
  const ProcessResult run = Run({"example/params.txt"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[2], "--- Soma Detection");
  EXPECT_EQ(lines[3], "    n = " + std::to_string(example.somas_in_kept_region));
}

}  // namespace
}  // namespace glia
