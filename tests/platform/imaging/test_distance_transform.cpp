#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/imaging/distance_transform.hpp"

namespace glia {
namespace {

std::int64_t SquaredDistance(const Shape& s, std::int64_t a, std::int64_t b) {
  const std::int64_t dd = a / s.plane() - b / s.plane();
  const std::int64_t dr = (a / s.cols) % s.rows - (b / s.cols) % s.rows;
  const std::int64_t dc = a % s.cols - b % s.cols;
  return dd * dd + dr * dr + dc * dc;
}

TEST(EuclideanDistanceWithFeatures, MatchesBruteForceOnRandomVolumes) {
  std::mt19937 random(11);
  const Shape shapes[] = {{1, 1, 1}, {1, 1, 17},  {1, 13, 1}, {9, 1, 1},
                          {4, 9, 7}, {7, 12, 15}, {3, 30, 2}};
  for (const Shape& s : shapes)
    for (const double density : {0.002, 0.03, 0.2, 0.6}) {
      BinaryMap map(s);
      std::bernoulli_distribution on(density);
      for (auto& v : map.values()) v = on(random);
      std::vector<std::int64_t> features;
      for (std::int64_t i = 0; i < s.size(); ++i)
        if (map[i]) features.push_back(i);

      const NearestFeature got = EuclideanDistanceWithFeatures(map);
      for (std::int64_t i = 0; i < s.size(); ++i) {
        if (features.empty()) {
          EXPECT_EQ(got.feature[i], -1);
          EXPECT_EQ(got.distance[i], std::numeric_limits<double>::infinity());
          continue;
        }
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (const std::int64_t f : features) best = std::min(best, SquaredDistance(s, i, f));
        ASSERT_EQ(got.distance[i], std::sqrt(static_cast<double>(best)))
            << s.str() << " voxel " << i;
        ASSERT_GE(got.feature[i], 0);
        ASSERT_NE(map[got.feature[i]], 0) << "feature is not a feature voxel";
        ASSERT_EQ(SquaredDistance(s, i, got.feature[i]), best) << s.str() << " voxel " << i;
      }
    }
}

TEST(EuclideanDistanceWithFeatures, LongLineWhoseSquaredDistancesNeedManyBits) {
  // 2^22 voxels in one row: squared distances reach 2^44, too many bits to share one 64-bit
  // word with the index.
  const std::int64_t n = std::int64_t{1} << 22;
  BinaryMap map(Shape{1, 1, n}, 0);
  const std::int64_t features[] = {5, 1000, n - 3};
  for (const std::int64_t f : features) map[f] = 1;
  const NearestFeature got = EuclideanDistanceWithFeatures(map);
  for (const std::int64_t i : std::vector<std::int64_t>{0, 5, 502, 503, 1001, n / 2, n - 1}) {
    std::int64_t best = n, nearest = -1;
    for (const std::int64_t f : features)
      if (std::abs(f - i) < best) best = std::abs(f - i), nearest = f;
    EXPECT_EQ(got.distance[i], static_cast<double>(best)) << i;
    EXPECT_EQ(got.feature[i], nearest) << i;
  }
}

TEST(EuclideanDistanceWithFeatures, FeatureVoxelsAreTheirOwnNearest) {
  BinaryMap map(Shape{3, 4, 5}, 0);
  map(1, 2, 3) = 1;
  map(2, 0, 0) = 1;
  const NearestFeature got = EuclideanDistanceWithFeatures(map);
  EXPECT_EQ(got.distance(1, 2, 3), 0.0);
  EXPECT_EQ(got.feature(1, 2, 3), map.shape().index(1, 2, 3));
  EXPECT_EQ(got.feature(2, 0, 0), map.shape().index(2, 0, 0));
  EXPECT_EQ(got.distance(0, 1, 2), std::sqrt(3.0));
  EXPECT_EQ(got.distance(1, 2, 4), 1.0);
}

}  // namespace
}  // namespace glia
