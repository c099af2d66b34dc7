// Chunk grids: blocks that tile the volume once, their 26 neighbours, and blocks grown by a
// halo clipped at the volume's faces, against a brute-force account of every voxel.
#include <gtest/gtest.h>

#include <set>

#include "platform/core/chunk_grid.hpp"

namespace glia {
namespace {

struct GridCase {
  const char* name;
  Shape volume;
  Shape chunk;
  std::array<std::int64_t, 3> counts;
  Shape whole_chunk;
};

const GridCase grid_cases_c[] = {
    {"chunks that divide", {4, 6, 8}, {2, 3, 4}, {2, 2, 2}, {2, 3, 4}},
    {"chunks that do not divide", {5, 7, 9}, {2, 3, 4}, {3, 3, 3}, {2, 3, 4}},
    {"a chunk larger than the volume", {3, 7, 2}, {8, 3, 100}, {1, 3, 1}, {3, 3, 2}},
    {"one-voxel chunks", {2, 3, 4}, {1, 1, 1}, {2, 3, 4}, {1, 1, 1}},
    {"one plane per chunk", {3, 5, 5}, {1, 5, 5}, {3, 1, 1}, {1, 5, 5}},
    {"full-depth pencils", {4, 5, 6}, {4, 2, 2}, {1, 3, 3}, {4, 2, 2}},
};

TEST(ChunkGrid, BlocksTileTheVolumeOnceInRasterOrder) {
  for (const GridCase& c : grid_cases_c) {
    SCOPED_TRACE(c.name);
    const ChunkGrid grid(c.volume, c.chunk);
    EXPECT_EQ(grid.counts(), c.counts);
    EXPECT_EQ(grid.chunk(), c.whole_chunk);
    std::vector<int> covered(std::size_t(c.volume.size()), 0);
    std::int64_t previous_first = -1;
    for (std::int64_t k = 0; k < grid.size(); ++k) {
      const ChunkIndex index = grid.IndexAt(k);
      EXPECT_EQ(grid.FlatIndex(index), k);
      const Block block = grid.BlockAt(index);
      ASSERT_TRUE(block.FitsIn(c.volume)) << block.str();
      const std::int64_t first = c.volume.index(block.start[0], block.start[1], block.start[2]);
      EXPECT_EQ(grid.Meeting(block), std::vector<ChunkIndex>{index});
      EXPECT_GT(first, previous_first);  // first voxels in raster order too
      previous_first = first;
      for (std::int64_t d = block.start[0]; d < block.stop[0]; ++d)
        for (std::int64_t r = block.start[1]; r < block.stop[1]; ++r)
          for (std::int64_t col = block.start[2]; col < block.stop[2]; ++col)
            ++covered[std::size_t(c.volume.index(d, r, col))];
    }
    EXPECT_EQ(std::set<int>(covered.begin(), covered.end()), std::set<int>{1});
  }
}

TEST(ChunkGrid, NeighboursAcrossFacesEdgesAndCorners) {
  const ChunkGrid grid({6, 6, 6}, {2, 2, 2});  // 3 x 3 x 3 blocks
  struct Case {
    ChunkIndex index;
    std::size_t count;
  };
  // Inside, on a face, on an edge and at a corner of the grid.
  for (const Case& c : {Case{{1, 1, 1}, 26}, Case{{0, 1, 1}, 17}, Case{{0, 0, 1}, 11},
                        Case{{0, 0, 0}, 7}, Case{{2, 2, 2}, 7}}) {
    const std::vector<ChunkIndex> neighbours = grid.Neighbours(c.index);
    EXPECT_EQ(neighbours.size(), c.count);
    // Exactly the blocks that touch this one, by a face, an edge or a corner.
    const Block grown = Grown(grid.BlockAt(c.index), {1, 1, 1}, grid.volume());
    std::vector<ChunkIndex> touching = grid.Meeting(grown);
    std::erase(touching, c.index);
    EXPECT_EQ(neighbours, touching);
  }
  // One block along every axis: no neighbour; one along two axes: two at most.
  EXPECT_TRUE(ChunkGrid({2, 2, 2}, {5, 5, 5}).Neighbours({0, 0, 0}).empty());
  EXPECT_EQ(ChunkGrid({1, 1, 3}, {1, 1, 1}).Neighbours({0, 0, 1}),
            (std::vector<ChunkIndex>{{0, 0, 0}, {0, 0, 2}}));
}

TEST(ChunkGrid, GrownBlocksAreClippedAtTheFacesAndKeepTheirCore) {
  const Shape volume{5, 7, 9};
  struct Case {
    const char* name;
    Block block;
    Halo halo;
    Block grown;
  };
  const Case cases[] = {
      {"inside", {{2, 3, 4}, {3, 4, 5}}, {1, 2, 3}, {{1, 1, 1}, {4, 6, 8}}},
      {"at the first faces", {{0, 0, 0}, {2, 2, 2}}, {1, 1, 1}, {{0, 0, 0}, {3, 3, 3}}},
      {"at the last faces", {{4, 6, 8}, {5, 7, 9}}, {2, 2, 2}, {{2, 4, 6}, {5, 7, 9}}},
      {"a halo larger than the chunk",
       {{2, 3, 4}, {3, 4, 5}},
       {15, 15, 15},
       {{0, 0, 0}, {5, 7, 9}}},
      {"no halo along depth", {{1, 1, 1}, {2, 2, 2}}, {0, 1, 1}, {{1, 0, 0}, {2, 3, 3}}},
      {"a block one voxel thin", {{0, 0, 0}, {5, 7, 1}}, {3, 0, 3}, {{0, 0, 0}, {5, 7, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Block grown = Grown(c.block, c.halo, volume);
    EXPECT_EQ(grown, c.grown) << grown.str();
    const Block core = CoreWithin(grown, c.block);
    EXPECT_EQ(core.shape(), c.block.shape());
    // The core's voxels taken from the grown block are the block's own.
    Volume<std::int32_t> indices(volume);
    for (std::int64_t i = 0; i < indices.size(); ++i) indices[i] = std::int32_t(i);
    EXPECT_EQ(BlockOf(BlockOf(indices, grown), core), BlockOf(indices, c.block));
  }
}

TEST(ChunkGrid, RefusesChunkExtentsBelowOne) {
  EXPECT_THROW(ChunkGrid({2, 2, 2}, {1, 0, 1}), std::invalid_argument);
  EXPECT_THROW(ChunkGrid({2, -1, 2}, {1, 1, 1}), std::invalid_argument);
  EXPECT_EQ(ChunkGrid({0, 2, 2}, {1, 1, 1}).size(), 0);
}

}  // namespace
}  // namespace glia
