// Components of maps read block by block against the whole-map labelling, hysteresis and
// small-component removal, over chunk shapes that cut components at faces, edges and corners.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/imaging/block_component_filters.hpp"
#include "platform/imaging/hysteresis.hpp"
#include "platform/imaging/small_components.hpp"
#include "platform/io/chunk_store.hpp"
#include "platform/system/parallel.hpp"
#include "tests/support/binary_volumes.hpp"

namespace glia {
namespace {

constexpr EdgeRule kEdge = EdgeRule::OutsideIsBackground;
constexpr std::int64_t kPlenty = std::int64_t{1} << 30;

// The loops of this thread on `count` threads while alive.
struct ThreadCountGuard {
  explicit ThreadCountGuard(int count) : threads(count), in_use(&threads) {}
  parallel::ThreadCountGuard threads;
  parallel::InUse in_use;
};

template <class T>
BlockReader<T> ReaderOf(const Volume<T>& volume) {
  return [&volume](const Block& block) { return BlockOf(volume, block); };
}

template <class T>
void Paste(Volume<T>& into, const ChunkGrid& grid, const ChunkIndex& index, const Volume<T>& part) {
  const Block block = grid.BlockAt(index);
  ASSERT_EQ(part.shape(), block.shape());
  const Shape s = part.shape();
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c)
        into(block.start[0] + d, block.start[1] + r, block.start[2] + c) = part(d, r, c);
}

using test_volumes::MapOf;
using test_volumes::RandomNoise;

struct MapCase {
  std::string name;
  BinaryMap map;
};

std::vector<MapCase> Maps() {
  const Shape small{4, 4, 4};
  return {
      // Parts that meet only across the edge or the corner of 2 x 2 x 2 blocks.
      {"across an edge", MapOf(small, {{0, 1, 1}, {0, 2, 2}, {3, 0, 1}, {3, 1, 2}})},
      {"across a corner", MapOf(small, {{1, 1, 1}, {2, 2, 2}, {1, 2, 2}, {2, 1, 1}, {3, 3, 0}})},
      // Parts joined only through a later block, so that the first voxel comes from elsewhere.
      {"u-shape", MapOf(small, {{0, 0, 3},
                                {1, 0, 3},
                                {2, 0, 3},
                                {2, 0, 2},
                                {2, 0, 1},
                                {2, 0, 0},
                                {1, 0, 0},
                                {0, 0, 1},
                                {0, 3, 3}})},
      {"lattice", test_volumes::Lattice({7, 8, 9})},
      {"full", BinaryMap({5, 6, 7}, 1)},
      {"empty", BinaryMap({5, 6, 7}, 0)},
      {"sparse", RandomNoise({9, 10, 11}, 0.15, 1)},
      {"dense", RandomNoise({9, 10, 11}, 0.45, 2)},
      {"thin plane", RandomNoise({1, 13, 12}, 0.5, 3)},
  };
}

const std::vector<Shape> kChunks{{2, 2, 2}, {1, 1, 1}, {1, 5, 5}, {5, 1, 5},
                                 {5, 5, 1}, {2, 3, 4}, {3, 3, 3}, {64, 64, 64}};

TEST(BlockComponents, EqualTheWholeMapLabelling) {
  for (const MapCase& map_case : Maps())
    for (const Connectivity connectivity : {Connectivity::Face6, Connectivity::Full26}) {
      const Components whole = LabelComponents(map_case.map, connectivity, kEdge);
      for (const Shape& chunk : kChunks)
        for (const int threads : {1, 4}) {
          SCOPED_TRACE(map_case.name + ", chunk " + chunk.str() + ", threads " +
                       std::to_string(threads) +
                       (connectivity == Connectivity::Face6 ? ", 6" : ", 26"));
          const ThreadCountGuard using_threads(threads);
          const ChunkGrid grid(map_case.map.shape(), chunk);
          const BlockComponentLabels found =
              BlockComponents(grid, ReaderOf(map_case.map), connectivity, kPlenty);
          EXPECT_EQ(found.count, whole.count);
          EXPECT_EQ(found.areas, whole.areas);
          LabelMap labels(map_case.map.shape(), -1);
          ForEachLabelledBlock(found, ReaderOf(map_case.map),
                               [&](const ChunkIndex& index, const BinaryMap&,
                                   const LabelMap& part) { Paste(labels, grid, index, part); });
          EXPECT_EQ(labels, whole.labels);
        }
    }
}

TEST(BlockComponents, HysteresisEqualsTheWholeMapFill) {
  // A seed whose group reaches the next block only across an edge: not joined (6-connected).
  Volume<float> edge({2, 4, 4}, 0.0f);
  edge(0, 1, 1) = 5.0f;
  edge(0, 2, 2) = 2.0f;
  edge(1, 1, 1) = 2.0f;
  edge(1, 1, 2) = 2.0f;  // joined across a face
  std::vector<std::pair<std::string, Volume<float>>> images{{"edge", edge}};
  for (unsigned seed = 0; seed < 3; ++seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    Volume<float> image({8, 9, 10});
    for (float& v : image.values()) v = value(random);
    images.emplace_back("random " + std::to_string(seed), image);
  }
  for (const auto& [name, image] : images)
    for (const auto& [low, high] : {std::pair{1.0f, 4.0f}, {0.4f, 0.97f}, {0.55f, 0.9f}}) {
      const BinaryMap whole = HysteresisThreshold(image, low, high, kEdge);
      for (const Shape& chunk : kChunks)
        for (const int threads : {1, 4}) {
          SCOPED_TRACE(name + ", low " + std::to_string(low) + ", chunk " + chunk.str() +
                       ", threads " + std::to_string(threads));
          const ThreadCountGuard using_threads(threads);
          const ChunkGrid grid(image.shape(), chunk);
          BinaryMap kept(image.shape(), -1);
          HysteresisInBlocks<float>(
              grid, ReaderOf(image), low, high,
              [&](const ChunkIndex& index, const BinaryMap& part) {
                Paste(kept, grid, index, part);
              },
              kPlenty);
          EXPECT_EQ(kept, whole);
        }
    }
}

TEST(BlockComponents, SmallComponentRemovalCountsWholeComponents) {
  for (const MapCase& map_case : Maps())
    for (const Connectivity connectivity : {Connectivity::Face6, Connectivity::Full26})
      for (const std::int64_t max_area : {0, 1, 3, 10}) {
        const BinaryMap whole = WithoutSmallComponents(map_case.map, max_area, connectivity, kEdge);
        for (const Shape& chunk : {Shape{2, 2, 2}, Shape{1, 3, 2}, Shape{64, 64, 64}})
          for (const int threads : {1, 4}) {
            SCOPED_TRACE(map_case.name + ", max " + std::to_string(max_area) + ", chunk " +
                         chunk.str() + ", threads " + std::to_string(threads));
            const ThreadCountGuard using_threads(threads);
            const ChunkGrid grid(map_case.map.shape(), chunk);
            BinaryMap kept(map_case.map.shape(), -1);
            WithoutSmallComponentsInBlocks(
                grid, ReaderOf(map_case.map), max_area, connectivity,
                [&](const ChunkIndex& index, const BinaryMap& part) {
                  Paste(kept, grid, index, part);
                },
                kPlenty);
            EXPECT_EQ(kept, whole);
          }
      }
}

TEST(BlockComponents, LabelsGoToAStoreInTheNarrowestType) {
  EXPECT_EQ(LabelElementType(0), ElementType::uint16);
  EXPECT_EQ(LabelElementType(65535), ElementType::uint16);
  EXPECT_EQ(LabelElementType(65536), ElementType::uint32);
  EXPECT_EQ(LabelElementType(4294967295), ElementType::uint32);
  EXPECT_EQ(LabelElementType(4294967296), ElementType::uint64);

  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "block_components_labels";
  std::filesystem::remove_all(folder);
  for (const auto& [shape, type] : {std::pair{Shape{8, 9, 10}, ElementType::uint16},
                                    {Shape{3, 512, 512}, ElementType::uint32}}) {
    // The voxels of even coordinates, none touching: 131 072 components in the second map.
    BinaryMap map(shape, 0);
    for (std::int64_t d = 0; d < shape.depths; d += 2)
      for (std::int64_t r = 0; r < shape.rows; r += 2)
        for (std::int64_t c = 0; c < shape.cols; c += 2) map(d, r, c) = 1;
    const Components whole = LabelComponents(map, Connectivity::Full26, kEdge);
    ASSERT_EQ(LabelElementType(whole.count), type);
    std::filesystem::remove_all(folder);
    // The map read from a store of its own, the labels written to another.
    const ChunkStore input = ChunkStore::Create(
        folder / "map", {shape, {3, 64, 64}, ElementType::int8, ZarrCompressor::blosc}, 1 << 20);
    const ChunkGrid grid = input.grid();
    for (std::int64_t b = 0; b < grid.size(); ++b)
      input.WriteChunk(grid.IndexAt(b), BlockOf(map, grid.BlockAt(grid.IndexAt(b))));
    const ChunkStore store = ChunkStore::Create(
        folder / "labels", {shape, {3, 64, 64}, type, ZarrCompressor::zstd}, 1 << 20);
    const std::int64_t count = WriteComponentLabels(
        grid, [&](const Block& block) { return std::get<BinaryMap>(input.Read(block)); },
        Connectivity::Full26,
        [&](const ChunkIndex& index, const AnyVolume& part) { store.WriteChunk(index, part); },
        kPlenty);
    EXPECT_EQ(count, whole.count);
    const AnyVolume back = ChunkStore::Open(folder / "labels", 0).Read(Block::Whole(shape));
    std::visit(
        [&](const auto& labels) {
          for (std::int64_t i = 0; i < labels.size(); ++i)
            ASSERT_EQ(static_cast<std::int64_t>(labels[i]), whole.labels[i]) << "voxel " << i;
        },
        back);
  }
  std::filesystem::remove_all(folder);
}

TEST(BlockComponents, RefusesWhatWouldOutgrowTheMemoryLimit) {
  const BinaryMap map = RandomNoise({8, 8, 8}, 0.2, 4);
  const ChunkGrid grid(map.shape(), {2, 2, 2});
  const auto message = [&](std::int64_t limit) {
    try {
      (void)BlockComponents(grid, ReaderOf(map), Connectivity::Face6, limit);
    } catch (const std::length_error& error) {
      return std::string(error.what());
    }
    return std::string("no refusal");
  };
  // 64 blocks of 2 x 2 x 2: 24 face voxels each, 6144 bytes of face labels.
  EXPECT_EQ(message(6000),
            "labelling the components of a 8 x 8 x 8 map in blocks of 2 x 2 x 2 needs 6144 bytes "
            "for the labels of the blocks' faces, over the memory limit of 6000 bytes; choose "
            "larger chunks or a larger limit");
  EXPECT_EQ(message(6144 + 50 * 10),
            "labelling the components of a 8 x 8 x 8 map in blocks of 2 x 2 x 2 needs more than 10 "
            "parts of components (50 bytes each, after 6144 bytes of face labels), over the memory "
            "limit of 6644 bytes; choose larger chunks or a larger limit");
  EXPECT_EQ(message(kPlenty), "no refusal");
}

TEST(BlockComponents, RefusesABlockReadInAnotherShape) {
  const BinaryMap map({4, 4, 4}, 1);
  const ChunkGrid grid(map.shape(), {2, 2, 2});
  EXPECT_THROW(
      {
        try {
          (void)BlockComponents(
              grid,
              [](const Block&) {
                return BinaryMap({1, 2, 2}, 1);
              },
              Connectivity::Full26, kPlenty);
        } catch (const std::invalid_argument& error) {
          EXPECT_STREQ(
              error.what(),
              "the block [[0, 2], [0, 2], [0, 2]] was read as 1 x 2 x 2 voxels, not 2 x 2 x 2");
          throw;
        }
      },
      std::invalid_argument);
}

}  // namespace
}  // namespace glia
