#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>

#include "platform/imaging/grey_morphology.hpp"

namespace glia {
namespace {

// The top-hat by its definition: windows of `size` samples (2 x 2 x 2 unless given),
// outside positions read as 0.
Volume<double> DirectTopHat(const Volume<double>& image,
                            const std::array<std::int64_t, 3>& size = {2, 2, 2}) {
  const Shape s = image.shape();
  const auto at = [&s](const Volume<double>& v, std::int64_t d, std::int64_t r, std::int64_t c) {
    return s.contains(d, r, c) ? v(d, r, c) : 0.0;
  };
  // Over the window ending (sign -1) or starting (sign +1) at each voxel.
  const auto window = [&](const Volume<double>& v, int sign, auto pick) {
    Volume<double> out(s);
    for (std::int64_t d = 0; d < s.depths; ++d)
      for (std::int64_t r = 0; r < s.rows; ++r)
        for (std::int64_t c = 0; c < s.cols; ++c) {
          double value = at(v, d, r, c);
          for (std::int64_t i = 0; i < size[0]; ++i)
            for (std::int64_t j = 0; j < size[1]; ++j)
              for (std::int64_t k = 0; k < size[2]; ++k)
                value = pick(value, at(v, d + sign * i, r + sign * j, c + sign * k));
          out(d, r, c) = value;
        }
    return out;
  };
  const Volume<double> eroded =
      window(image, -1, [](double a, double b) { return std::min(a, b); });
  const Volume<double> opened =
      window(eroded, +1, [](double a, double b) { return std::max(a, b); });
  Volume<double> top_hat(s);
  for (std::int64_t i = 0; i < s.size(); ++i) top_hat[i] = image[i] - opened[i];
  return top_hat;
}

TEST(WhiteTopHatTests, WindowOfAnySizeMatchesTheDefinition) {
  const std::array<std::int64_t, 3> sizes[] = {
      {2, 2, 2}, {1, 3, 3}, {2, 4, 4}, {3, 1, 5}, {1, 1, 1}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(0.0, 10.0);
  Volume<double> image(Shape{5, 7, 9});
  for (std::int64_t i = 0; i < image.size(); ++i) image[i] = value(random);
  for (const auto& size : sizes) {
    const Volume<double> fast = WhiteTopHat(image, size, EdgeRule::OutsideIsZero);
    const Volume<double> direct = DirectTopHat(image, size);
    for (std::int64_t i = 0; i < image.size(); ++i)
      ASSERT_EQ(fast[i], direct[i]) << size[0] << "x" << size[1] << "x" << size[2] << " at " << i;
  }
  EXPECT_THROW((void)WhiteTopHat(image, {2, 0, 2}, EdgeRule::OutsideIsZero), std::invalid_argument);
}

// A bright tube wider than the window keeps its inside in the opening, so the top-hat
// answers only at its rim; a window wider than the tube answers across all of it.
TEST(WhiteTopHatTests, WideWindowAnswersInsideAWideTube) {
  Volume<double> image(Shape{3, 12, 12}, 1.0);
  for (std::int64_t d = 0; d < 3; ++d)
    for (std::int64_t r = 3; r < 9; ++r)
      for (std::int64_t c = 0; c < 12; ++c) image(d, r, c) = 5.0;
  const Volume<double> small = WhiteTopHat(image, {1, 2, 2}, EdgeRule::OutsideIsZero);
  const Volume<double> wide = WhiteTopHat(image, {1, 8, 8}, EdgeRule::OutsideIsZero);
  EXPECT_EQ(small(1, 6, 6), 0.0);
  EXPECT_EQ(wide(1, 6, 6), 4.0);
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
