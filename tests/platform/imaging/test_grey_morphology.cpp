#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "platform/imaging/grey_morphology.hpp"

namespace glia {
namespace {

// The top-hat by its definition: eight-voxel windows, outside positions read as 0.
Volume<double> DirectTopHat(const Volume<double>& image) {
  const Shape s = image.shape();
  const auto at = [&s](const Volume<double>& v, std::int64_t d, std::int64_t r, std::int64_t c) {
    return s.contains(d, r, c) ? v(d, r, c) : 0.0;
  };
  Volume<double> eroded(s), top_hat(s);
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c) {
        double low = at(image, d, r, c);
        for (int k = 0; k < 8; ++k)
          low = std::min(low, at(image, d - (k >> 2), r - ((k >> 1) & 1), c - (k & 1)));
        eroded(d, r, c) = low;
      }
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c) {
        double high = at(eroded, d, r, c);
        for (int k = 0; k < 8; ++k)
          high = std::max(high, at(eroded, d + (k >> 2), r + ((k >> 1) & 1), c + (k & 1)));
        top_hat(d, r, c) = image(d, r, c) - high;
      }
  return top_hat;
}

TEST(WhiteTopHatTests, ConstantVolumeGivesZeroEverywhere) {
  for (const Shape shape : {Shape{2, 2, 2}, Shape{3, 4, 5}, Shape{6, 2, 3}}) {
    const Volume<double> top_hat =
        WhiteTopHat2x2x2(Volume<double>(shape, 2.75), EdgeRule::OutsideIsZero);
    for (double v : top_hat.values()) ASSERT_EQ(v, 0.0) << shape.str();
  }
}

TEST(WhiteTopHatTests, SingleBrightVoxelKeepsItsValue) {
  const Shape shape{3, 4, 5};
  for (const auto& [d, r, c] :
       {std::array<std::int64_t, 3>{0, 0, 0}, {1, 2, 3}, {2, 3, 4}, {0, 3, 2}}) {
    Volume<double> image(shape);
    image(d, r, c) = 7.5;
    const Volume<double> top_hat = WhiteTopHat2x2x2(image, EdgeRule::OutsideIsZero);
    EXPECT_EQ(top_hat, image);
  }
}

TEST(WhiteTopHatTests, MatchesWindowDefinitionOnRandomVolumes) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(0.0, 3.0);
  for (const Shape shape : {Shape{1, 1, 1}, Shape{1, 5, 6}, Shape{4, 1, 3}, Shape{5, 6, 7}}) {
    Volume<double> image(shape);
    for (double& v : image.values()) v = value(rng);
    EXPECT_EQ(WhiteTopHat2x2x2(image, EdgeRule::OutsideIsZero), DirectTopHat(image)) << shape.str();
  }
}

}  // namespace
}  // namespace glia
