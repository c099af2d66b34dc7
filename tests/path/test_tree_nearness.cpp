// The nearest tree voxel of each end point, kept up to date as voxels join the trees, is the
// one the distance transform of the grown tree map gives: ties (equal squared distances)
// included, on small grids where they are frequent.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "path/tree_nearness.hpp"
#include "platform/imaging/distance_transform.hpp"

namespace glia::connection {
namespace {

// One unattached extension whose end points are the given voxels.
ExtensionList ExtensionWithEndPoints(const std::vector<Voxel>& points) {
  auto extension = std::make_unique<Extension>();
  extension->uid = 1;
  extension->end_points = VoxelList(points.begin(), points.end());
  ExtensionList extensions;
  extensions.push_back(std::move(extension));
  return extensions;
}

TEST(TreeNearness, GrowingTheTreesGivesTheAnswersOfANewTransform) {
  std::mt19937 random(5);
  for (const Shape shape : {Shape{1, 9, 11}, Shape{4, 7, 6}, Shape{6, 6, 6}})
    for (int repeat = 0; repeat < 20; ++repeat) {
      std::uniform_int_distribution<std::int64_t> voxel(0, shape.size() - 1);
      std::uniform_int_distribution<std::int64_t> label(1, 3);
      LabelMap trees(shape, 0);
      for (int k = 0; k < 3; ++k) trees[voxel(random)] = label(random);
      std::vector<Voxel> points;
      for (std::int64_t i = 0; i < shape.size(); i += 3)
        points.push_back({i / shape.plane(), i / shape.cols % shape.rows, i % shape.cols});
      const ExtensionList extensions = ExtensionWithEndPoints(points);

      TreeNearness grown;
      grown.Rebuild(TreeMap(trees), extensions);
      for (int step = 0; step < 4; ++step) {
        std::vector<std::int64_t> joined;
        for (int k = 0; k < 4; ++k) {
          const std::int64_t v = voxel(random);
          if (trees[v] != 0) continue;
          trees[v] = label(random);
          joined.push_back(v);
        }
        ASSERT_TRUE(grown.Add(TreeMap(trees), joined));
        BinaryMap features(shape, 0);
        for (std::int64_t i = 0; i < shape.size(); ++i) features[i] = trees[i] != 0 ? 1 : 0;
        const NearestFeature transform = EuclideanDistanceWithFeatures(features);
        for (const Voxel& point : points) {
          const std::int64_t feature = transform.feature(point);
          const std::pair<std::int64_t, double> want{feature < 0 ? 0 : trees[feature],
                                                     transform.distance(point)};
          ASSERT_EQ(grown.At(point), want)
              << shape.str() << " at " << VoxelText(point) << ", step " << step;
        }
      }
    }
}

TEST(TreeNearness, NoTreeAndUnknownPoints) {
  const Shape shape{2, 5, 5};
  const ExtensionList extensions = ExtensionWithEndPoints({{0, 1, 1}});
  TreeNearness nearness;
  nearness.Rebuild(TreeMap(shape), extensions);
  EXPECT_EQ(nearness.At({0, 1, 1}).first, 0);
  EXPECT_TRUE(std::isinf(nearness.At({0, 1, 1}).second));
  EXPECT_THROW((void)nearness.At({1, 1, 1}), std::out_of_range);
}

}  // namespace
}  // namespace glia::connection
