#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <vector>

#include "platform/imaging/hysteresis.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/system/parallel.hpp"

namespace glia {
namespace {

TEST(HysteresisThreshold, GrowsFromHighVoxelsThroughFacesOnly) {
  // A high seed at (1, 1, 1); low candidates joined to it by a face, by an edge only and by
  // a corner only, and one joined through a face-connected chain.
  Volume<double> image(Shape{3, 4, 5}, 0.0);
  image(1, 1, 1) = 9.0;  // seed
  image(1, 1, 2) = 5.0;  // face neighbour: kept
  image(1, 2, 3) = 5.0;  // edge neighbour of (1, 1, 2) only: dropped
  image(2, 2, 2) = 5.0;  // corner neighbour of the seed: dropped
  image(0, 1, 1) = 5.0;  // face chain (0,1,1) -> (0,0,1) -> (0,0,2): kept
  image(0, 0, 1) = 5.0;
  image(0, 0, 2) = 5.0;
  image(2, 3, 4) = 9.0;  // a lone high voxel: kept
  image(2, 0, 0) = 2.0;  // exactly at the low threshold: not a candidate
  image(1, 0, 1) = 2.0;
  const BinaryMap kept = HysteresisThreshold(image, 2.0, 6.0, EdgeRule::OutsideIsBackground);
  BinaryMap want(image.shape(), 0);
  for (const auto& [d, r, c] : {std::array<std::int64_t, 3>{1, 1, 1},
                                {1, 1, 2},
                                {0, 1, 1},
                                {0, 0, 1},
                                {0, 0, 2},
                                {2, 3, 4}})
    want(d, r, c) = 1;
  EXPECT_TRUE(kept == want);
}

TEST(HysteresisThreshold, HighThresholdIsStrictAndNotANumberIsNeverKept) {
  Volume<float> image(Shape{1, 1, 4}, 0.0f);
  image(0, 0, 0) = 6.0f;  // equal to high: not a seed
  image(0, 0, 1) = 5.0f;
  image(0, 0, 2) = std::numeric_limits<float>::quiet_NaN();
  image(0, 0, 3) = 7.0f;
  const BinaryMap kept = HysteresisThreshold(image, 1.0f, 6.0f, EdgeRule::OutsideIsBackground);
  EXPECT_EQ(kept(0, 0, 0), 0);
  EXPECT_EQ(kept(0, 0, 1), 0);
  EXPECT_EQ(kept(0, 0, 2), 0);
  EXPECT_EQ(kept(0, 0, 3), 1);
  // The chain 6 - 5 is reached when the seed side is joined.
  image(0, 0, 2) = 4.0f;
  const BinaryMap joined = HysteresisThreshold(image, 1.0f, 6.0f, EdgeRule::OutsideIsBackground);
  for (std::int64_t c = 0; c < 4; ++c) EXPECT_EQ(joined(0, 0, c), 1);
}

}  // namespace
}  // namespace glia

namespace glia {
namespace {

// Slow reference: the face-connected components of the candidates (> low), kept when one of
// their voxels is above high.
BinaryMap ReferenceHysteresis(const Volume<float>& v, float low, float high) {
  const Shape s = v.shape();
  BinaryMap candidates(s);
  for (std::int64_t i = 0; i < v.size(); ++i) candidates[i] = v[i] > low;
  const Components components =
      LabelComponents(candidates, Connectivity::Face6, EdgeRule::OutsideIsBackground);
  std::vector<bool> seeded(static_cast<std::size_t>(components.count + 1), false);
  for (std::int64_t i = 0; i < v.size(); ++i)
    if (components.labels[i] != 0 && v[i] > high) seeded[components.labels[i]] = true;
  BinaryMap kept(s);
  for (std::int64_t i = 0; i < v.size(); ++i) kept[i] = seeded[components.labels[i]] ? 1 : 0;
  return kept;
}

TEST(HysteresisThreshold, MatchesComponentsWithASeedOnRandomVolumesOnAnyThreadCount) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (const Shape& shape : {Shape{1, 9, 7}, Shape{12, 10, 9}, Shape{33, 6, 5}})
    for (const float low : {0.3f, 0.5f, 0.7f}) {
      Volume<float> v(shape);
      for (float& x : v.values()) x = value(random);
      const BinaryMap want = ReferenceHysteresis(v, low, 0.97f);
      for (const int threads : {1, 2, 3, 8}) {
        const BinaryMap got = parallel::ThreadCountGuard(threads).Use(
            [&] { return HysteresisThreshold(v, low, 0.97f, EdgeRule::OutsideIsBackground); });
        EXPECT_TRUE(got == want) << shape.str() << " low " << low << ", " << threads << " threads";
      }
    }
}

}  // namespace
}  // namespace glia
