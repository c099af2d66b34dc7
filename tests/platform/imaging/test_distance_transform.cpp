#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/imaging/distance_transform.hpp"
#include "platform/system/parallel.hpp"

namespace glia {
namespace {

std::int64_t SquaredDistance(const Shape& s, std::int64_t a, std::int64_t b) {
  const std::int64_t dd = a / s.plane() - b / s.plane();
  const std::int64_t dr = (a / s.cols) % s.rows - (b / s.cols) % s.rows;
  const std::int64_t dc = a % s.cols - b % s.cols;
  return dd * dd + dr * dr + dc * dc;
}

// Compares with a search over every feature voxel: the exact distance, and among the features
// at that distance the one of the smallest raster index.
void ExpectMatchesBruteForce(const BinaryMap& map) {
  const Shape s = map.shape();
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
    std::int64_t best = std::numeric_limits<std::int64_t>::max(), nearest = -1;
    for (const std::int64_t f : features)  // in raster order: a later tie does not replace
      if (const std::int64_t d2 = SquaredDistance(s, i, f); d2 < best) best = d2, nearest = f;
    ASSERT_EQ(got.distance[i], std::sqrt(static_cast<double>(best))) << s.str() << " voxel " << i;
    ASSERT_EQ(got.feature[i], nearest) << s.str() << " voxel " << i;
  }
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
      ExpectMatchesBruteForce(map);
    }
}

// Planes of more than 1024 voxels, where the pass along depth is split into pieces of the
// plane, on one thread, two and several: the same exact result as the search over every
// feature, whatever the pieces.
TEST(EuclideanDistanceWithFeatures, MatchesBruteForceWithPlanesSplitOverThreads) {
  std::mt19937 random(23);
  const Shape shapes[] = {{3, 36, 31}, {4, 50, 45}, {2, 1, 4099}};
  for (const int threads : {1, 2, 5})
    parallel::ThreadCountGuard(threads).Use([&] {
      for (const Shape& s : shapes)
        for (const double density : {0.005, 0.08}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, density " + std::to_string(density));
          BinaryMap map(s);
          std::bernoulli_distribution on(density);
          for (auto& v : map.values()) v = on(random);
          ExpectMatchesBruteForce(map);
        }
    });
}

// Features placed so that many voxels are equally near two or more of them, through every
// pass: along a line, across rows and depths, on diagonals, and at equal squared distances
// made of different offsets (25 = 0 + 25 = 9 + 16, 9 = 0 + 0 + 9 = 1 + 4 + 4).
TEST(EuclideanDistanceWithFeatures, TiesGoToTheFeatureOfTheSmallestIndex) {
  struct Case {
    const char* name;
    Shape shape;
    std::vector<std::array<std::int64_t, 3>> features;  // (depth, row, column)
  };
  const std::vector<Case> cases = {
      {"a row", {1, 1, 9}, {{0, 0, 0}, {0, 0, 4}, {0, 0, 8}}},
      {"a column", {1, 9, 1}, {{0, 0, 0}, {0, 4, 0}, {0, 8, 0}}},
      {"a line along depths", {9, 1, 1}, {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}}},
      {"the middles of the sides of a plane",
       {1, 7, 7},
       {{0, 0, 3}, {0, 3, 0}, {0, 3, 6}, {0, 6, 3}}},
      {"the corners of a plane", {1, 5, 5}, {{0, 0, 0}, {0, 0, 4}, {0, 4, 0}, {0, 4, 4}}},
      {"the corners of a plane across depths",
       {5, 5, 1},
       {{0, 0, 0}, {0, 4, 0}, {4, 0, 0}, {4, 4, 0}}},
      {"different offsets in a plane", {1, 11, 11}, {{0, 5, 0}, {0, 2, 1}, {0, 8, 9}, {0, 10, 5}}},
      {"the corners of a cube",
       {5, 5, 5},
       {{0, 0, 0}, {0, 0, 4}, {0, 4, 0}, {0, 4, 4}, {4, 0, 0}, {4, 0, 4}, {4, 4, 0}, {4, 4, 4}}},
      {"the middles of the faces of a cube",
       {5, 5, 5},
       {{0, 2, 2}, {2, 0, 2}, {2, 2, 0}, {2, 2, 4}, {2, 4, 2}, {4, 2, 2}}},
      {"different offsets in a cube",
       {7, 7, 7},
       {{0, 3, 3}, {2, 1, 1}, {4, 5, 5}, {6, 3, 3}, {3, 3, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryMap map(c.shape, 0);
    for (const auto& [d, r, col] : c.features) map(d, r, col) = 1;
    ExpectMatchesBruteForce(map);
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
