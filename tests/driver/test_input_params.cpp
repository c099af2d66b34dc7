// The four parameters that choose the input: region, channel, time_point, resolution_level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/params.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/parameter_errors.hpp"

namespace glia {
namespace {

const std::string required_c = testing_support::ValidParameters();

TEST(InputParameters, AreAbsentUnlessSetAndReadRangesAllAndCounts) {
  const RunParameters none = parameter_file::Parsed(required_c, "params.txt");
  EXPECT_FALSE(none.region || none.channel || none.time_point || none.resolution_level);

  const RunParameters p =
      parameter_file::Parsed(required_c +
                                 "region = [[0, 10], [100, 612], [0, 1024]]  # depth, row, column\n"
                                 "channel = 2\ntime_point = 1\nresolution_level = 0\n",
                             "params.txt");
  ASSERT_TRUE(p.region);
  EXPECT_FALSE(p.region->all);
  EXPECT_EQ(p.region->ranges,
            (std::array<std::array<std::int64_t, 2>, 3>{{{0, 10}, {100, 612}, {0, 1024}}}));
  EXPECT_EQ(p.channel, 2);
  EXPECT_EQ(p.time_point, 1);
  EXPECT_EQ(p.resolution_level, 0);
  const RunParameters all = parameter_file::Parsed(required_c + "region = 'all'\n", "p.txt");
  ASSERT_TRUE(all.region);
  EXPECT_TRUE(all.region->all);
}

TEST(InputParameters, RefuseWhatIsNotARegionOrACount) {
  const struct {
    std::string line;
    std::string message_part;
  } cases[] = {
      {"region = 'everything'", "region: \"all\" or three half-open index ranges"},
      {"region = [0, 10]", "found a 1-D array"},
      {"region = [[0, 10], [0, 10]]", "found a 2-D array of 2 rows"},
      {"region = [[0, 10], [0, 10], [0]]", "found a range of 1 numbers"},
      {"region = [[0, 10], [0, 10], [5, 5]]", "found the empty range [5, 5]"},
      {"region = [[0, 10], [0, 10], [6, 5]]", "found the empty range [6, 5]"},
      {"region = [[-1, 10], [0, 10], [0, 5]]", "found -1"},
      {"region = [[0, 1.5], [0, 10], [0, 5]]", "found 1.5"},
      {"region = 3", "found an integer"},
      {"channel = 0", "channel: channels count from 1, found 0"},
      {"channel = 1.0", "channel: an integer is needed, found a real number"},
      {"time_point = -2", "time_point: time points count from 1, found -2"},
      {"resolution_level = -1", "resolution_level: resolution levels count from 0"},
      {"resolution_level = 'max'", "an integer is needed, found a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    testing_support::ExpectParameterError(required_c + c.line + "\n", c.message_part, 10);
  }
}

// clip_percentile: absent unless set, a number strictly between 50 and 100.
TEST(InputParameters, ClipPercentileIsAbsentUnlessSetAndLiesBetween50And100) {
  EXPECT_FALSE(parameter_file::Parsed(required_c, "params.txt").clip_percentile);
  EXPECT_EQ(parameter_file::Parsed(required_c + "clip_percentile = 99.99\n", "params.txt")
                .clip_percentile,
            99.99);
  EXPECT_EQ(
      parameter_file::Parsed(required_c + "clip_percentile = 51\n", "params.txt").clip_percentile,
      51.0);
  for (const std::string value : {"50", "100", "100.5", "-99", "1e999", "'99.9'", "[99.9]"}) {
    SCOPED_TRACE(value);
    try {
      static_cast<void>(
          parameter_file::Parsed(required_c + "clip_percentile = " + value + "\n", "params.txt"));
      ADD_FAILURE() << "no error";
    } catch (const ParameterError& error) {
      EXPECT_NE(std::string(error.what()).find("params.txt:10: clip_percentile: "),
                std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace glia
