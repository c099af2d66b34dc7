// Warnings about settings that parse but are likely not what was meant, and strict (in the
// file or as --strict) turning each of them into an error before the start line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "driver/params.hpp"
#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;

const std::string strict_line_c =
    "glialink: strict is set, so every warning is an error: the run does not start\n";

TEST(NearestName, SuggestsOnlyNamesThatAreClose) {
  const std::vector<std::string_view> known = {"data_path",  "output_dir",  "voxel_size",
                                               "soma_low_c", "soma_high_c", "in_parallel",
                                               "strict"};
  const struct {
    const char* name;
    const char* nearest;  // null: none
  } cases[] = {
      {"outdir", "output_dir"},
      {"output_folder", "output_dir"},
      {"voxelsize", "voxel_size"},
      {"Data_Path", "data_path"},
      {"soma_low", "soma_low_c"},
      {"soma_hihg_c", "soma_high_c"},
      {"inparallel", "in_parallel"},
      {"strcit", "strict"},
      {"x", nullptr},
      {"comment", nullptr},
      {"threshold", nullptr},
      {"pixel_size", "voxel_size"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> nearest = parameter_warnings::NearestName(c.name, known);
    if (c.nearest == nullptr)
      EXPECT_FALSE(nearest) << c.name << " -> " << *nearest;
    else
      EXPECT_EQ(nearest, std::optional<std::string_view>(c.nearest)) << c.name;
  }
}

// A volume of 2 x 520 x 520 zeros with an ImageJ calibration of 1.0 x 0.2 x 0.2 um (depth,
// row, column), written by tifffile; false when Python or tifffile is missing.
bool WriteCalibratedVolume(const fs::path& path) {
  const std::string script =
      "import tifffile, numpy\n"
      "tifffile.imwrite('" +
      path.string() +
      "', numpy.zeros((2, 520, 520), numpy.uint8), imagej=True, resolution=(5.0, 5.0),\n"
      "                metadata={'spacing': 1.0, 'unit': 'um', 'axes': 'ZYX'})\n";
  const ProcessResult python =
      testing_support::Run("/usr/bin/python3", {"-c", script}, path.parent_path());
  return python.exit_status == 0 && fs::is_regular_file(path);
}

class ParameterWarnings : public testing_support::GlialinkCliTest {
 protected:
  void SetUp() override { calibrated_ = WriteCalibratedVolume(folder_ / "calibrated.tif"); }
  void Write(const std::string& text) const { GlialinkCliTest::Write("params.txt", text); }

  bool calibrated_ = false;
};

// Every warning: its text from the reader, the run going on after it (standard output starts
// with the start line), and the same text as an error that stops the run before the start
// line under strict = True and under --strict.
TEST_F(ParameterWarnings, EveryWarningAndItsStrictError) {
  struct Case {
    std::string data_path;  // the valid lines' data_path; line 1
    std::string extra;      // line 10 on
    std::string warning;    // as "glialink: warning: " continues
  };
  const std::vector<Case> cases = {
      {"missing.tif", "outdir = 'results'\n",
       "params.txt:10: outdir: unknown parameter, ignored (did you mean output_dir?)"},
      {"missing.tif", "colour = 'red'\n", "params.txt:10: colour: unknown parameter, ignored"},
      {"missing.tif", "in_parallel = \"False\"\n",
       "params.txt:10: in_parallel: a switch given as the string 'False', which counts as True "
       "(every non-empty string is true); write True or False without quotes"},
      {"missing.tif", "with_plot = ''\n",
       "params.txt:10: with_plot: a switch given as the string '', which counts as False (every "
       "non-empty string is true); write True or False without quotes"},
      {"missing.tif", "soma_high_c = 0.3\n",
       "params.txt:2: soma_low_c: 0.35 is above soma_high_c 0.3; the low threshold of the "
       "hysteresis is lowered to the high one"},
      {"missing.tif", "soma_high_c = 60\n",
       "params.txt:10: soma_high_c: 60.0 is above 1, but the soma thresholds are fractions of "
       "the normalised range, 0 to 1 (60.0 % is 0.6); no voxel lies above it, so no soma is "
       "found"},
      {"missing.tif", "soma_high_c = 1\n",
       "params.txt:10: soma_high_c: 1.0 is the top of the normalised range; no voxel lies above "
       "it, so no soma is found"},
      {"calibrated.tif", "voxel_size = [0.2, 0.2, 1.0]\n",
       "params.txt:10: voxel_size: [0.2, 0.2, 1.0] (depth, row, column) disagrees with the "
       "calibration of the volume file 'calibrated.tif', [1.0, 0.2, 0.2] from ImageJ; the "
       "parameter file's is used (it is the file's in reverse order: voxel_size is depth, row, "
       "column, not x, y, z)"},
      {"calibrated.tif", "voxel_size = [2.0, 0.2, 0.2]\n",
       "params.txt:10: voxel_size: [2.0, 0.2, 0.2] (depth, row, column) disagrees with the "
       "calibration of the volume file 'calibrated.tif', [1.0, 0.2, 0.2] from ImageJ; the "
       "parameter file's is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    if (c.data_path == "calibrated.tif" && !calibrated_) {
      ADD_FAILURE() << "/usr/bin/python3 with tifffile (python3-tifffile) is needed";
      continue;
    }
    const std::string text = testing_support::ValidParameters(c.data_path) + c.extra;
    const ParameterReading reading = parameter_file::ParsedWithWarnings(text, "params.txt");
    if (c.data_path != "calibrated.tif") {
      EXPECT_EQ(reading.warnings, std::vector{c.warning});
    }

    Write(text);
    const ProcessResult warned = Run({"params.txt"});
    EXPECT_TRUE(warned.out.starts_with("STARTED: ")) << warned.out;
    EXPECT_TRUE(warned.err.starts_with("glialink: warning: " + c.warning + "\n")) << warned.err;

    for (const bool in_file : {true, false}) {
      SCOPED_TRACE(in_file ? "strict = True" : "--strict");
      Write(text + (in_file ? "strict = True\n" : ""));
      const ProcessResult stopped =
          Run(in_file ? std::vector<std::string>{"params.txt"}
                      : std::vector<std::string>{"--strict", "params.txt"});
      EXPECT_EQ(stopped.exit_status, 1);
      EXPECT_EQ(stopped.out, "");
      EXPECT_EQ(stopped.err, "glialink: error: " + c.warning + "\n" + strict_line_c);
    }
  }
}

TEST_F(ParameterWarnings, NoneForAFileThatSaysWhatItMeans) {
  const std::string text = testing_support::ValidParameters("calibrated.tif") +
                           "with_plot = False\nin_parallel = 1\nstrict = True\n"
                           "# a comment\nvoxel_size = [1.0, 0.2, 0.2]\nsoma_low_c = 0.6\n";
  EXPECT_EQ(parameter_file::ParsedWithWarnings(text, "params.txt").warnings,
            std::vector<std::string>{});
  if (!calibrated_) GTEST_SKIP() << "/usr/bin/python3 with tifffile is needed for the run";
  Write(text);
  const ProcessResult run = Run({"params.txt"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// Warnings go to standard error only: the console text of a run is the same with them.
TEST_F(ParameterWarnings, StandardOutputIsTheSameWithWarnings) {
  Volume<std::uint16_t> volume(Shape{2, 530, 540}, 100);
  volume(1, 520, 520) = 120;
  WriteTiffVolume(folder_ / "volume.tif", volume);
  const std::regex clock("(STARTED|DONE): .*|Elapsed Time=.*");
  const auto console = [&](const std::string& extra) {
    Write(testing_support::ValidParameters() + extra);
    const ProcessResult run = Run({"params.txt"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return std::pair(std::regex_replace(run.out, clock, "$1"), run.err);
  };
  const auto [plain, plain_err] = console("");
  const auto [warned, warned_err] = console("outdir = 'x'\nwith_plot = ''\n");
  EXPECT_EQ(warned, plain);
  // The volume's own warning (one voxel sets the soma range) comes with both.
  EXPECT_EQ(plain_err.find("did you mean"), std::string::npos) << plain_err;
  EXPECT_NE(warned_err.find("did you mean output_dir?"), std::string::npos) << warned_err;
  EXPECT_FALSE(fs::exists(folder_ / "x"));
}

// The extension thresholds are known once the responses are: a low one above the high one is
// warned about in the extension stage, and under strict stops the run there.
TEST_F(ParameterWarnings, ExtensionThresholdsOutOfOrderOnceTheResponsesAreKnown) {
  // A line, and a block of 160 voxels away from it so that enough lie above the soma
  // thresholds for no warning about those.
  Volume<std::uint16_t> volume(Shape{4, 530, 540}, 100);
  for (std::int64_t d = 1; d < 3; ++d)
    for (std::int64_t c = 515; c < 535; ++c) volume(d, 520, c) = 200;
  for (std::int64_t d = 0; d < 4; ++d)
    for (std::int64_t r = 524; r < 529; ++r)
      for (std::int64_t c = 512; c < 520; ++c) volume(d, r, c) = 200;
  WriteTiffVolume(folder_ / "volume.tif", volume);
  std::string text = testing_support::ValidParameters();
  text.replace(text.find("ext_low_c = 100.0"), 17, "ext_low_c = 1e12");
  const std::regex warning(
      "the low extension threshold [0-9.e+-]+ \\(ext_low_c x the smallest positive response "
      "[0-9.e+-]+\\) is above the high one [0-9.e+-]+ \\(ext_high_c x the largest response "
      "[0-9.e+-]+\\); the low one is lowered to the high one");
  Write(text);
  const ProcessResult warned = Run({"params.txt"});
  EXPECT_EQ(warned.exit_status, 0) << warned.err;
  EXPECT_TRUE(warned.out.ends_with("\nDONE: " + warned.out.substr(warned.out.rfind(": ") + 2)));
  EXPECT_TRUE(std::regex_search(warned.err, warning)) << warned.err;

  Write(text + "strict = True\n");
  const ProcessResult stopped = Run({"params.txt"});
  EXPECT_EQ(stopped.exit_status, 1);
  EXPECT_NE(stopped.out.find("--- Extension Detection"), std::string::npos);
  EXPECT_EQ(stopped.out.find("n = 0", stopped.out.find("--- Extension Detection")),
            std::string::npos)
      << stopped.out;
  EXPECT_TRUE(std::regex_search(stopped.err, warning)) << stopped.err;
  EXPECT_NE(stopped.err.find("(strict is set, so this warning is an error)"), std::string::npos);
}

}  // namespace
}  // namespace glia
