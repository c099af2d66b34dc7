#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/imaging/distance_transform.hpp"
#include "platform/imaging/nearest_points.hpp"
#include "platform/system/parallel.hpp"

namespace glia {
namespace {

Voxel VoxelOf(const Shape& s, std::int64_t i) {
  return {i / s.plane(), i / s.cols % s.rows, i % s.cols};
}

std::vector<std::int64_t> IndicesOf(const BinaryMap& map) {
  std::vector<std::int64_t> indices;
  for (std::int64_t i = 0; i < map.size(); ++i)
    if (map[i] != 0) indices.push_back(i);
  return indices;
}

// Every voxel's nearest point against the transform's nearest feature: the same index, and
// the squared distance whose root is the transform's distance.
void ExpectMatchesTransform(const std::string& name, const BinaryMap& map,
                            const NearestPoints& points) {
  const Shape s = map.shape();
  const NearestFeature transform = EuclideanDistanceWithFeatures(map);
  for (std::int64_t i = 0; i < s.size(); ++i) {
    const NearestPoints::NearestPoint got = points.Nearest(VoxelOf(s, i));
    ASSERT_EQ(got.index, transform.feature[i]) << name << ", voxel " << i;
    if (got.index < 0) {
      ASSERT_EQ(got.squared, -1) << name << ", voxel " << i;
    } else {
      ASSERT_EQ(std::sqrt(static_cast<double>(got.squared)), transform.distance[i])
          << name << ", voxel " << i;
    }
  }
}

struct SetCase {
  std::string name;
  Shape shape;
  std::function<bool(const Voxel&, std::mt19937&)> in_set;
};

std::vector<SetCase> SetCases() {
  const auto random = [](double density) {
    return [density](const Voxel&, std::mt19937& g) {
      return std::bernoulli_distribution(density)(g);
    };
  };
  // Lattices of even spacing put many voxels halfway between two or more points.
  const auto lattice = [](std::int64_t spacing) {
    return [spacing](const Voxel& v, std::mt19937&) {
      return v.d % spacing == 0 && v.r % spacing == 0 && v.c % spacing == 0;
    };
  };
  return {
      {"sparse random", {9, 21, 17}, random(0.003)},
      {"random", {7, 12, 15}, random(0.05)},
      {"dense random", {6, 11, 13}, random(0.6)},
      {"lattice of spacing 2", {8, 10, 12}, lattice(2)},
      {"lattice of spacing 4", {9, 17, 13}, lattice(4)},
      {"checkerboard",
       {6, 7, 8},
       [](const Voxel& v, std::mt19937&) { return (v.d + v.r + v.c) % 2 == 0; }},
      {"two points with a tie plane between",
       {5, 9, 9},
       [](const Voxel& v, std::mt19937&) {
         return v == Voxel{2, 4, 0} || v == Voxel{2, 4, 8};
       }},
      {"points on the faces",
       {7, 9, 11},
       [](const Voxel& v, std::mt19937& g) {
         const bool face = v.d == 0 || v.d == 6 || v.r == 0 || v.r == 8 || v.c == 0 || v.c == 10;
         return face && std::bernoulli_distribution(0.1)(g);
       }},
      {"one point in a corner",
       {6, 8, 10},
       [](const Voxel& v, std::mt19937&) {
         return v == Voxel{5, 7, 9};
       }},
      {"one point inside",
       {6, 8, 10},
       [](const Voxel& v, std::mt19937&) {
         return v == Voxel{3, 2, 6};
       }},
      {"every voxel", {4, 5, 6}, [](const Voxel&, std::mt19937&) { return true; }},
      {"no voxel", {3, 4, 5}, [](const Voxel&, std::mt19937&) { return false; }},
      {"one voxel volume", {1, 1, 1}, [](const Voxel&, std::mt19937&) { return true; }},
      {"a line of columns", {1, 1, 300}, random(0.02)},
      {"a line of rows", {1, 200, 1}, random(0.02)},
      {"a line of depths", {150, 1, 1}, random(0.02)},
      {"one plane", {1, 40, 37}, lattice(3)},
      {"flat and long", {2, 3, 500}, random(0.004)},
      {"tall and thin", {90, 2, 3}, lattice(2)},
  };
}

BinaryMap MapOf(const SetCase& set, std::mt19937& random) {
  BinaryMap map(set.shape, 0);
  for (std::int64_t i = 0; i < map.size(); ++i)
    map[i] = set.in_set(VoxelOf(set.shape, i), random) ? 1 : 0;
  return map;
}

TEST(NearestPoints, NearestIndexOfEveryVoxelIsTheTransformsFeature) {
  std::mt19937 random(35);
  for (const SetCase& set : SetCases()) {
    const BinaryMap map = MapOf(set, random);
    NearestPoints points(set.shape);
    points.Insert(IndicesOf(map));
    ExpectMatchesTransform(set.name, map, points);
  }
}

// Inserted in batches of varied sizes, in shuffled order and with repeats, which merge trees
// of several sizes: the same answers as one insertion.
TEST(NearestPoints, InsertionsInBatchesGiveTheAnswersOfOne) {
  std::mt19937 random(3);
  for (const SetCase& set : SetCases()) {
    const BinaryMap map = MapOf(set, random);
    std::vector<std::int64_t> indices = IndicesOf(map);
    std::shuffle(indices.begin(), indices.end(), random);
    NearestPoints points(set.shape);
    for (std::size_t first = 0, batch = 1; first < indices.size(); first += batch, batch += 3) {
      const std::size_t last = std::min(indices.size(), first + batch);
      points.Insert({indices.begin() + first, indices.begin() + last});
      points.Insert({indices.begin() + first, indices.begin() + (first + last) / 2});
    }
    ExpectMatchesTransform(set.name + " in batches", map, points);
  }
}

// Queries outside the volume against a search over every point, in raster order so that a
// later tie does not replace an earlier one.
TEST(NearestPoints, QueriesOutsideTheVolumeMatchASearchOverEveryPoint) {
  const Shape s{4, 6, 8};
  std::mt19937 random(8);
  BinaryMap map(s, 0);
  for (auto& v : map.values()) v = std::bernoulli_distribution(0.05)(random) ? 1 : 0;
  NearestPoints points(s);
  points.Insert(IndicesOf(map));
  for (const Voxel q : {Voxel{-3, 2, 2}, Voxel{10, 10, 10}, Voxel{-100, -7, 50}, Voxel{2, -1, 3},
                        Voxel{1, 3, 400000}}) {
    NearestPoints::NearestPoint expected;
    for (const std::int64_t i : IndicesOf(map)) {
      const Voxel v = VoxelOf(s, i);
      const std::int64_t squared =
          (v.d - q.d) * (v.d - q.d) + (v.r - q.r) * (v.r - q.r) + (v.c - q.c) * (v.c - q.c);
      if (expected.index < 0 || squared < expected.squared) expected = {i, squared};
    }
    const NearestPoints::NearestPoint got = points.Nearest(q);
    EXPECT_EQ(got.index, expected.index) << VoxelText(q);
    EXPECT_EQ(got.squared, expected.squared) << VoxelText(q);
  }
}

// Queries from the analysis threads at once, one voxel each, give the answers of one thread.
TEST(NearestPoints, QueriesFromManyThreadsAtOnce) {
  const Shape s{12, 40, 40};
  std::mt19937 random(5);
  BinaryMap map(s, 0);
  for (auto& v : map.values()) v = std::bernoulli_distribution(0.01)(random) ? 1 : 0;
  NearestPoints points(s);
  points.Insert(IndicesOf(map));
  std::vector<std::int64_t> alone(static_cast<std::size_t>(s.size()));
  for (std::int64_t i = 0; i < s.size(); ++i) alone[i] = points.Nearest(VoxelOf(s, i)).index;
  std::vector<std::int64_t> together(alone.size());
  parallel::ThreadCountGuard(6).Use([&] {
    parallel::For(s.size(), 7, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t i = first; i < last; ++i) together[i] = points.Nearest(VoxelOf(s, i)).index;
    });
  });
  EXPECT_EQ(together, alone);
}

TEST(NearestPoints, RefusesIndicesOutsideTheVolumeAndLeavesTheSetAsItWas) {
  const Shape s{2, 3, 4};
  NearestPoints points(s);
  points.Insert({5});
  for (const std::int64_t bad : {std::int64_t{-1}, s.size()}) {
    try {
      points.Insert({1, bad});
      FAIL() << "accepted " << bad;
    } catch (const std::out_of_range& error) {
      EXPECT_NE(std::string(error.what()).find(std::to_string(bad)), std::string::npos);
      EXPECT_NE(std::string(error.what()).find("2 x 3 x 4"), std::string::npos);
    }
  }
  EXPECT_EQ(points.Nearest({0, 0, 0}).index, 5);
  EXPECT_THROW((void)points.Nearest({0, 0, std::int64_t{1} << 29}), std::out_of_range);
  EXPECT_THROW(NearestPoints(Shape{1, 1, (std::int64_t{1} << 29) + 1}), std::length_error);
}

}  // namespace
}  // namespace glia
