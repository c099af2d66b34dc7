// Clipping to a percentile: the rank is exact for decimal percentiles, the value is the one of
// that rank among the sorted values, NaN takes no part, and only values above it change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/imaging/percentile_clip.hpp"

namespace glia {
namespace {

template <class T>
Volume<T> Line(const std::vector<T>& values) {
  Volume<T> volume(Shape{1, 1, static_cast<std::int64_t>(values.size())});
  for (std::size_t i = 0; i < values.size(); ++i) volume[static_cast<std::int64_t>(i)] = values[i];
  return volume;
}

TEST(PercentileClip, NearestRankIsExactForDecimalPercentiles) {
  struct Case {
    double p;
    std::int64_t n, rank;
  };
  // p x n / 100 falls on an integer in the first rows: computed in binary floating point it
  // would come out just above and be rounded up one rank too far.
  for (const Case& c : std::vector<Case>{{99.99, 10000, 9999},
                                         {99.9, 1000, 999},
                                         {57.3, 1000, 573},
                                         {99.999, 100000, 99999},
                                         {99.99, 10001, 10000},
                                         {75.0, 4, 3},
                                         {60.0, 3, 2},
                                         {99.9, 1, 1},
                                         {50.5, 2, 2},
                                         {99.99, 40'000'000'000, 39'996'000'000}}) {
    SCOPED_TRACE(std::to_string(c.p) + " of " + std::to_string(c.n));
    EXPECT_EQ(percentile_clip::NearestRank(c.p, c.n), c.rank);
  }
  EXPECT_THROW(static_cast<void>(percentile_clip::NearestRank(0.0, 10)), std::invalid_argument);
  EXPECT_THROW(static_cast<void>(percentile_clip::NearestRank(99.0, 0)), std::invalid_argument);
}

TEST(PercentileClip, LowersOnlyWhatLiesAboveThePercentile) {
  // Ten values, a hot one last: the 90th percentile is the 9th smallest.
  AnyVolume image = Line<std::uint16_t>({5, 1, 9, 3, 7, 2, 8, 4, 6, 65535});
  const IntensityClip clip = percentile_clip::ClipAbove(image, 90.0);
  EXPECT_EQ(clip.value, 9.0);
  EXPECT_EQ(clip.clipped, 1);
  EXPECT_EQ(clip.counted, 10);
  EXPECT_EQ(std::get<Volume<std::uint16_t>>(image).values()[9], 9);
  EXPECT_EQ(std::get<Volume<std::uint16_t>>(image).values()[2], 9);

  // Ties at the percentile stay; signed values below zero too.
  image = Line<std::int8_t>({-7, 4, 4, 4, 100, 120});
  const IntensityClip tied = percentile_clip::ClipAbove(image, 60.0);
  EXPECT_EQ(tied.value, 4.0);
  EXPECT_EQ(tied.clipped, 2);
  const auto values = std::get<Volume<std::int8_t>>(image).values();
  EXPECT_EQ(std::vector<std::int8_t>(values.begin(), values.end()),
            (std::vector<std::int8_t>{-7, 4, 4, 4, 4, 4}));
}

TEST(PercentileClip, NotANumberIsLeftOutAndLeftAsItIs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  AnyVolume image = Line<double>({nan, 0.5, 2.5, nan, 1.5, inf});
  const IntensityClip clip = percentile_clip::ClipAbove(image, 75.0);
  EXPECT_EQ(clip.counted, 4);
  EXPECT_EQ(clip.value, 2.5);  // rank 3 of 0.5, 1.5, 2.5, inf
  EXPECT_EQ(clip.clipped, 1);
  const auto values = std::get<Volume<double>>(image).values();
  EXPECT_TRUE(std::isnan(values[0]) && std::isnan(values[3]));
  EXPECT_EQ(values[5], 2.5);

  AnyVolume missing = Line<float>({std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(percentile_clip::ClipAbove(missing, 99.0).counted, 0);
}

}  // namespace
}  // namespace glia
