// Voxels order in raster order (searches over a record's sites rely on it), and a voxel list
// reads back what was put in, through indices, iteration and its coordinate arrays alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "tests/support/voxel_print.hpp"

namespace glia {
namespace {

TEST(Voxel, OrderIsRasterOrder) {
  const Shape shape{4, 5, 6};
  std::vector<Voxel> voxels;
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < shape.rows; ++r)
      for (std::int64_t c = 0; c < shape.cols; ++c) voxels.push_back({d, r, c});
  std::vector<Voxel> shuffled = voxels;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(8));
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, voxels);
  for (std::size_t k = 0; k < voxels.size(); ++k)
    EXPECT_EQ(shape.index(voxels[k]), static_cast<std::int64_t>(k));
  EXPECT_EQ(VoxelText({3, -1, 20}), "(3, -1, 20)");
}

TEST(VoxelList, ReadsBackThroughIndicesIterationAndAxes) {
  const std::vector<Voxel> voxels{{2, 0, 1}, {0, 5, 5}, {0, 1, 3}, {1, 0, 0}};
  const VoxelList list(voxels.begin(), voxels.end());
  ASSERT_EQ(list.size(), voxels.size());
  for (std::size_t k = 0; k < voxels.size(); ++k) EXPECT_EQ(list[k], voxels[k]);
  EXPECT_EQ(std::vector<Voxel>(list.begin(), list.end()), voxels);
  EXPECT_EQ(list.depths(), (std::vector<std::int64_t>{2, 0, 0, 1}));
  EXPECT_EQ(list.rows(), (std::vector<std::int64_t>{0, 5, 1, 0}));
  EXPECT_EQ(list.cols(), (std::vector<std::int64_t>{1, 5, 3, 0}));
  EXPECT_EQ(list.front(), voxels.front());
  EXPECT_EQ(list.back(), voxels.back());
  EXPECT_EQ(list, (VoxelList{{2, 0, 1}, {0, 5, 5}, {0, 1, 3}, {1, 0, 0}}));
  EXPECT_NE(list, (VoxelList{{2, 0, 1}, {0, 5, 5}, {0, 1, 3}}));
  EXPECT_TRUE(VoxelList{}.empty());
}

}  // namespace
}  // namespace glia
