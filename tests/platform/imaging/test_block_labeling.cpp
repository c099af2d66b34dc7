#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/imaging/block_labeling.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/system/parallel.hpp"
#include "tests/support/binary_volumes.hpp"

namespace glia {
namespace {

using test_volumes::RandomNoise;

// Lines of single voxels, where each meets the next across a corner (the diagonal), an edge
// (the anti-diagonal of the first plane) or a face (a row) of the 2 x 2 x 2 chunks, and a
// pair meeting across a depth face only.
BinaryMap ChainsAcrossChunkCorners() {
  BinaryMap v({8, 8, 8});
  for (std::int64_t k = 0; k < 8; ++k) v(k, k, k) = 1;
  for (std::int64_t k = 0; k < 8; ++k) v(0, k, 7 - k) = 1;
  for (std::int64_t k = 0; k < 8; ++k) v(7, 0, k) = 1;
  v(3, 7, 0) = v(4, 7, 0) = 1;  // a pair meeting across a depth face only
  return v;
}

struct case_t {
  std::string name;
  BinaryMap input;
};

std::vector<case_t> Cases() {
  std::mt19937 rng(36);
  std::vector<case_t> cases;
  cases.push_back({"chains across chunk corners, edges and faces", ChainsAcrossChunkCorners()});
  cases.push_back({"full", BinaryMap({5, 6, 7}, 1)});
  cases.push_back({"empty", BinaryMap({4, 5, 6})});
  for (const double density : {0.08, 0.25, 0.5})
    cases.push_back({"noise " + std::to_string(density), RandomNoise({9, 10, 11}, density, rng)});
  cases.push_back({"one voxel thick", RandomNoise({1, 17, 19}, 0.3, rng)});
  return cases;
}

TEST(BlockLabelingTests, EqualsTheWholeVolumeLabellingForEveryChunkShape) {
  const std::vector<Shape> chunks = {{2, 2, 2}, {3, 2, 4}, {1, 1, 1},   {1, 4, 5},
                                     {6, 1, 3}, {4, 5, 1}, {2, 3, 100}, {100, 100, 100}};
  for (const case_t& c : Cases()) {
    const Components want =
        LabelComponents(c.input, Connectivity::Full26, EdgeRule::OutsideIsBackground);
    for (const Shape& chunk : chunks) {
      const Components got = LabelComponentsByBlocks(c.input, ChunkGrid(c.input.shape(), chunk));
      EXPECT_EQ(got.count, want.count) << c.name << ", chunks " << chunk.str();
      EXPECT_EQ(got.areas, want.areas) << c.name << ", chunks " << chunk.str();
      EXPECT_TRUE(got.labels == want.labels) << c.name << ", chunks " << chunk.str();
    }
  }
}

TEST(BlockLabelingTests, SameForAnyThreadCount) {
  std::mt19937 rng(360);
  const BinaryMap input = RandomNoise({20, 40, 40}, 0.3, rng);
  const Components want =
      LabelComponents(input, Connectivity::Full26, EdgeRule::OutsideIsBackground);
  for (const int threads : {1, 4}) {
    parallel::SetThreads(threads);
    const Components got = LabelComponentsByBlocks(input, ChunkGrid(input.shape(), {3, 7, 5}));
    parallel::SetThreads(1);
    EXPECT_TRUE(got.labels == want.labels) << threads << " threads";
    EXPECT_EQ(got.areas, want.areas) << threads << " threads";
  }
}

TEST(BlockLabelingTests, RefusesAGridOverAnotherShape) {
  const BinaryMap map({4, 4, 4});
  EXPECT_THROW((void)LabelComponentsByBlocks(map, ChunkGrid({4, 4, 5}, {2, 2, 2})),
               std::invalid_argument);
}

}  // namespace
}  // namespace glia
