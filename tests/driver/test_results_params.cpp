// The parameters of the results: output_dir, voxel_size, sholl_step_um and report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/params.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/parameter_errors.hpp"

namespace glia {
namespace {

const std::string required_c = testing_support::ValidParameters();

TEST(ResultsParameters, AreAbsentUnlessSet) {
  const RunParameters p = parameter_file::Parsed(required_c, "params.txt");
  EXPECT_FALSE(p.output_dir);
  EXPECT_FALSE(p.voxel_size);
  EXPECT_EQ(p.sholl_step_um, 1.0);
  EXPECT_TRUE(p.report);
}

TEST(ResultsParameters, ReadAShollStepAndTheReportSwitch) {
  const RunParameters p = parameter_file::Parsed(
      required_c + "sholl_step_um = 2\nreport = False\nsholl_step_um = 0.25\n", "params.txt");
  EXPECT_EQ(p.sholl_step_um, 0.25);
  EXPECT_FALSE(p.report);
  EXPECT_TRUE(parameter_file::Parsed(required_c + "report = 1\n", "params.txt").report);
}

TEST(ResultsParameters, ReadAFolderAndThreePositiveSizes) {
  const RunParameters p = parameter_file::Parsed(
      required_c +
          "output_dir = \"results/run 1\"\nvoxel_size = [2, 0.25, 3e-1]  # um\n"
          "voxel_size = [1.5, 0.2, 0.2]\n",
      "params.txt");
  ASSERT_TRUE(p.output_dir);
  EXPECT_EQ(*p.output_dir, "results/run 1");
  ASSERT_TRUE(p.voxel_size);
  EXPECT_EQ(*p.voxel_size, (std::array<double, 3>{1.5, 0.2, 0.2}));  // the last one wins
}

TEST(ResultsParameters, RefuseWhatIsNotAFolderOrThreePositiveSizes) {
  struct Case {
    std::string line;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"output_dir = ''", "output_dir: the output folder is an empty string"},
      {"output_dir = 3", "output_dir: a quoted string is needed, found an integer"},
      {"output_dir = True", "output_dir: a quoted string is needed"},
      {"voxel_size = [1.0, 0.2]", "voxel_size: three positive numbers"},
      {"voxel_size = [1.0, 0.2, 0.2, 0.2]", "found 4 numbers"},
      {"voxel_size = [1.0, 0.0, 0.2]", "found 0.0"},
      {"voxel_size = [1.0, -0.2, 0.2]", "found -0.2"},
      {"voxel_size = [1e999, 0.2, 0.2]", "out of range"},
      {"voxel_size = 0.2", "found a real number"},
      {"voxel_size = [[1.0, 0.2, 0.2]]", "found a 2-D array"},
      {"voxel_size = '1 0.2 0.2'", "found a string"},
      {"voxel_size = [1.0, 0.2, 0.2", "no closing bracket"},
      {"sholl_step_um = 0", "sholl_step_um: the Sholl step must be a positive finite number"},
      {"sholl_step_um = -1.5", "found -1.5"},
      {"sholl_step_um = 1e999", "out of range"},
      {"sholl_step_um = '1'", "a number is needed, found a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing_support::ExpectParameterError(required_c + c.line + "\n", c.message_part, 10);
  }
}

}  // namespace
}  // namespace glia
