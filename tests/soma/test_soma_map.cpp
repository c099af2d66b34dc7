// Soma segmentation: normalisation, hysteresis with per-slice cleaning, size filter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "soma/soma.hpp"
#include "soma/soma_stage.hpp"

namespace glia {
namespace {

const StructuringElement kIdentity{{1}};  // cleaning that changes nothing
const StructuringElement kCross{{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};

TEST(NormalizedImage, DividesByTheMeanOfTheMiddleValues) {
  Volume<std::uint16_t> image(Shape{1, 2, 3}, 0);
  image[1] = 2;
  image[2] = 4;
  image[3] = 10;
  image[4] = 10;  // maxima take no part, however many
  const Volume<double> normalized = soma::NormalizedImage(image);
  EXPECT_EQ(normalized[0], 0.0);
  EXPECT_EQ(normalized[1], 2.0 / 3.0);
  EXPECT_EQ(normalized[2], 4.0 / 3.0);
  EXPECT_EQ(normalized[3], 10.0 / 3.0);
  EXPECT_TRUE(std::isnan(soma::NormalizedImage(Volume<std::uint8_t>(Shape{1, 2, 2}, 5))[0]));
}

TEST(NormalizedImage, FloatVolumeKeepsItsPrecision) {
  Volume<float> image(Shape{1, 1, 4}, 0.0f);
  image[1] = 1.0f;
  image[2] = 2.0f;
  image[3] = 7.0f;
  const Volume<double> normalized = soma::NormalizedImage(image);
  EXPECT_EQ(normalized[1], static_cast<double>(1.0f / 1.5f));
  EXPECT_EQ(normalized[3], static_cast<double>(7.0f / 1.5f));
  EXPECT_NE(normalized[3], 7.0 / 1.5);
}

// Values 1..9 along one row, 0 elsewhere: min 1, max 9, relative t means 8 t + 1.
Volume<double> Ramp() {
  Volume<double> image(Shape{1, 3, 11}, 0.0);
  for (std::int64_t c = 1; c <= 9; ++c) image(0, 1, c) = static_cast<double>(c);
  return image;
}

TEST(SomaMap, ThresholdsAreRelativeToTheRangeAboveZero) {
  struct Case {
    double low, high;
    std::int64_t first_kept, last_kept;  // kept columns of row 1, or none when first > last
  };
  const Case cases[] = {
      {0.25, 0.5, 4, 9},  // low 3, high 5: candidates 4..9 joined to 6..9
      {0.0, 0.5, 2, 9},   // low = smallest non-zero value, which is not a candidate itself
      {0.9, 0.5, 6, 9},   // low above high: exactly the voxels above the high threshold
      {0.0, 1.0, 1, 0},   // nothing lies strictly above the maximum
      {0.0, 1.5, 1, 0},
  };
  for (const Case& test : cases) {
    const BinaryMap map = soma::Map(Ramp(), test.low, test.high, kIdentity);
    for (std::int64_t c = 0; c < 11; ++c)
      EXPECT_EQ(map(0, 1, c), c >= test.first_kept && c <= test.last_kept ? 1 : 0)
          << "low " << test.low << " high " << test.high << " column " << c;
  }
}

TEST(SomaMap, HysteresisJoinsByFacesOnly) {
  Volume<double> image(Shape{2, 3, 3}, 0.0);
  image(0, 0, 0) = 1.0;   // smallest non-zero
  image(0, 1, 1) = 10.0;  // above high, alone
  image(0, 2, 2) = 5.0;   // candidate touching it by an edge
  image(1, 0, 0) = 5.0;   // candidate touching it by a corner
  image(1, 1, 2) = 5.0;   // candidate touching it by an edge across planes
  const BinaryMap map = soma::Map(image, 0.2, 0.8, kIdentity);
  BinaryMap want(image.shape(), 0);
  want(0, 1, 1) = 1;
  EXPECT_TRUE(map == want);
}

TEST(SomaMap, CleansEveryPlaneWithTheStructuringElement) {
  // A 3-pixel cross in plane 0 survives the cross opening; a lone pixel in plane 1 does not.
  Volume<double> image(Shape{2, 5, 5}, 0.0);
  for (const auto& [r, c] : {std::pair{2, 2}, {1, 2}, {3, 2}, {2, 1}, {2, 3}}) image(0, r, c) = 4.0;
  image(1, 2, 2) = 4.0;
  image(1, 0, 0) = 1.0;
  const BinaryMap map = soma::Map(image, 0.1, 0.5, kCross);
  EXPECT_EQ(map(0, 2, 2), 1);
  EXPECT_EQ(map(0, 1, 2), 1);
  EXPECT_EQ(map(1, 2, 2), 0);
  // Depth 1 is one plane.
  Volume<double> plane(Shape{1, 5, 5}, 0.0);
  for (std::int64_t c = 0; c < 5; ++c) plane(0, 2, c) = 3.0;
  plane(0, 0, 0) = 1.0;
  EXPECT_TRUE(soma::Map(plane, 0.1, 0.5, kCross) == BinaryMap(plane.shape(), 0));
}

TEST(SomaMap, NothingToThreshold) {
  const Shape shape{2, 3, 3};
  EXPECT_TRUE(soma::Map(Volume<double>(shape, 0.0), 0.1, 0.5, kCross) == BinaryMap(shape, 0));
  const Volume<double> nan(shape, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(soma::Map(nan, 0.1, 0.5, kCross) == BinaryMap(shape, 0));
  EXPECT_THROW((void)soma::Map(Ramp(), 0.1, 0.5, StructuringElement{{1, 1}, {1}}),
               std::invalid_argument);
  EXPECT_THROW((void)soma::Map(Ramp(), 0.1, 0.5, StructuringElement{}), std::invalid_argument);
}

TEST(SomaFilteredMap, RemovesComponentsOfAtMostMinArea) {
  BinaryMap map(Shape{3, 4, 4}, 0);
  map(0, 0, 0) = map(0, 0, 1) = 1;  // two voxels ...
  map(1, 1, 2) = 1;                 // ... and one touching them at a corner: one component of 3
  map(2, 3, 3) = map(2, 3, 2) = 1;  // two voxels
  const BinaryMap original = map;
  EXPECT_TRUE(soma::FilteredMap(map, 0) == map);
  const BinaryMap filtered = soma::FilteredMap(map, 2);
  EXPECT_EQ(filtered(0, 0, 0), 1);
  EXPECT_EQ(filtered(1, 1, 2), 1);
  EXPECT_EQ(filtered(2, 3, 3), 0);
  EXPECT_TRUE(soma::FilteredMap(map, 3) == BinaryMap(map.shape(), 0));
  EXPECT_TRUE(map == original);
}

}  // namespace
}  // namespace glia
