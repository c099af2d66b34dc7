// The binary-map steps on maps read block by block, and the components of a sparse voxel set,
// against their whole-map counterparts, over chunk shapes that cut components at faces, edges
// and corners, one voxel thick, and as large as the volume.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/imaging/block_map_stages.hpp"
#include "platform/imaging/hysteresis.hpp"
#include "platform/imaging/neighbour_count.hpp"
#include "platform/imaging/small_components.hpp"
#include "platform/imaging/sparse_components.hpp"
#include "platform/system/parallel.hpp"
#include "tests/support/binary_volumes.hpp"

namespace glia {
namespace {

constexpr EdgeRule kEdge = EdgeRule::OutsideIsBackground;
constexpr std::int64_t kPlenty = std::int64_t{1} << 30;

struct ThreadCountGuard {
  explicit ThreadCountGuard(int count) : threads(count), in_use(&threads) {}
  parallel::ThreadCountGuard threads;
  parallel::InUse in_use;
};

BinaryBlockReader ReaderOf(const BinaryMap& map) {
  return [&map](const Block& block) { return BlockOf(map, block); };
}

template <class T>
void Paste(Volume<T>& into, const Block& block, const Volume<T>& part) {
  ASSERT_EQ(part.shape(), block.shape());
  const Shape s = part.shape();
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c)
        into(block.start[0] + d, block.start[1] + r, block.start[2] + c) = part(d, r, c);
}

// A writer that pastes each block into `into`.
BinaryBlockWriter PasteInto(BinaryMap& into, const ChunkGrid& grid) {
  return [&into, &grid](const ChunkIndex& index, const BinaryMap& part) {
    Paste(into, grid.BlockAt(index), part);
  };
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
      {"crossing every chunk", test_volumes::Lattice({7, 8, 9})},
      {"full", BinaryMap({5, 6, 7}, 1)},
      {"sparse", RandomNoise({9, 10, 11}, 0.15, 1)},
      {"dense", RandomNoise({9, 10, 11}, 0.45, 2)},
      {"one plane", RandomNoise({1, 13, 12}, 0.5, 3)},
  };
}

const std::vector<Shape> kChunks{{1, 1, 1}, {2, 2, 2}, {1, 5, 5},   {5, 1, 5},
                                 {5, 5, 1}, {2, 3, 4}, {64, 64, 64}};

TEST(BlockMapStages, HysteresisFromTheClassMapEqualsTheWholeVolumeFill) {
  for (unsigned seed = 0; seed < 3; ++seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    Volume<double> image({8, 9, 10});
    for (double& v : image.values()) v = value(random);
    for (const auto& [low, high] : {std::pair{0.4, 0.97}, {0.55, 0.9}, {0.3, 0.999}}) {
      BinaryMap classes(image.shape(), 0);
      for (std::int64_t i = 0; i < image.size(); ++i)
        if (image[i] > low) classes[i] = image[i] > high ? 2 : 1;
      const BinaryMap whole = HysteresisThreshold(image, low, high, kEdge);
      for (const Shape& chunk : kChunks)
        for (const int threads : {1, 4}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", low " + std::to_string(low) +
                       ", chunk " + chunk.str() + ", threads " + std::to_string(threads));
          const ThreadCountGuard using_threads(threads);
          const ChunkGrid grid(image.shape(), chunk);
          BinaryMap kept(image.shape(), -1);
          SeededInBlocks(grid, ReaderOf(classes), PasteInto(kept, grid), kPlenty);
          EXPECT_EQ(kept, whole);
        }
    }
  }
}

TEST(BlockMapStages, CleaningOnGrownBlocksEqualsTheWholeVolume) {
  // The cross; a 2 x 4 element, whose centre is off the middle and whose reach differs on
  // either side; a wide one that reaches beyond several blocks.
  Footprint offset{2, 4, {1, 0, 1, 1, 0, 1, 1, 0}};
  Footprint wide{1, 7, std::vector<std::int8_t>(7, 1)};
  const std::vector<std::pair<std::string, Footprint>> footprints{
      {"cross", Footprint::Cross3x3()}, {"2 x 4", offset}, {"1 x 7", wide}};
  for (const MapCase& map_case : Maps())
    for (const auto& [name, footprint] : footprints) {
      const BinaryMap whole =
          SliceClosingThenOpening(map_case.map, footprint, EdgeRule::MirrorEdgeRepeated);
      for (const Shape& chunk : kChunks) {
        SCOPED_TRACE(map_case.name + ", " + name + ", chunk " + chunk.str());
        const ChunkGrid grid(map_case.map.shape(), chunk);
        BinaryMap cleaned(map_case.map.shape(), -1);
        SliceClosingThenOpeningInBlocks(grid, ReaderOf(map_case.map), footprint,
                                        PasteInto(cleaned, grid));
        EXPECT_EQ(cleaned, whole);
      }
    }
}

TEST(BlockMapStages, KeptComponentsGiveTheFilteredMapItsLabelsAndBoxes) {
  for (const MapCase& map_case : Maps())
    for (const std::int64_t max_area : {0, 1, 3, 10}) {
      const BinaryMap whole =
          WithoutSmallComponents(map_case.map, max_area, Connectivity::Full26, kEdge);
      const Components labelled = LabelComponents(whole, Connectivity::Full26, kEdge);
      const std::vector<ComponentBox> boxes = ComponentBoxes(whole);
      for (const Shape& chunk : kChunks)
        for (const int threads : {1, 4}) {
          SCOPED_TRACE(map_case.name + ", max " + std::to_string(max_area) + ", chunk " +
                       chunk.str() + ", threads " + std::to_string(threads));
          const ThreadCountGuard using_threads(threads);
          const ChunkGrid grid(map_case.map.shape(), chunk);
          BinaryMap kept(whole.shape(), -1);
          LabelMap labels(whole.shape(), -1);
          std::int64_t count_seen = -1;
          const KeptComponents found = KeptComponentsInBlocks(
              grid, ReaderOf(map_case.map), max_area, PasteInto(kept, grid),
              [&](std::int64_t count) -> LabelBlockWriter {
                count_seen = count;
                return [&, count](const ChunkIndex& index, const AnyVolume& part) {
                  ASSERT_EQ(ElementTypeOf(part), LabelElementType(count));
                  Paste(labels, grid.BlockAt(index),
                        Converted<std::int64_t>(std::get<Volume<std::uint16_t>>(part)));
                };
              },
              true, kPlenty);
          EXPECT_EQ(kept, whole);
          EXPECT_EQ(labels, labelled.labels);
          EXPECT_EQ(found.count, labelled.count);
          EXPECT_EQ(count_seen, labelled.count);
          ASSERT_EQ(found.boxes.size(), boxes.size());
          for (std::size_t k = 0; k < boxes.size(); ++k) {
            EXPECT_EQ(found.boxes[k].first, boxes[k].first) << "label " << k + 1;
            EXPECT_EQ(found.boxes[k].voxels, boxes[k].voxels) << "label " << k + 1;
            EXPECT_EQ(found.boxes[k].low, boxes[k].low) << "label " << k + 1;
            EXPECT_EQ(found.boxes[k].high, boxes[k].high) << "label " << k + 1;
          }
        }
    }
}

TEST(BlockMapStages, BoxesPastTheLimitAreRefusedWithTheirSize) {
  // One block: the union-find takes its faces and a part per component, which the limit
  // leaves room for, and the boxes do not fit besides.
  BinaryMap map({9, 10, 11}, 0);
  for (std::int64_t d = 0; d < 9; d += 2)
    for (std::int64_t r = 0; r < 10; r += 2)
      for (std::int64_t c = 0; c < 11; c += 2) map(d, r, c) = 1;
  const std::int64_t parts = LabelComponents(map, Connectivity::Full26, kEdge).count;
  const std::int64_t faces = 2 * (10 * 11 + 9 * 11 + 9 * 10) * kBytesPerFaceVoxel;
  ASSERT_GT(parts * kBytesPerBox, faces);
  const ChunkGrid grid(map.shape(), map.shape());
  try {
    (void)KeptComponentsInBlocks(
        grid, ReaderOf(map), 0, [](const ChunkIndex&, const BinaryMap&) {}, nullptr, true,
        faces + parts * kBytesPerPart);
    FAIL() << "no refusal";
  } catch (const std::length_error& error) {
    EXPECT_NE(std::string(error.what())
                  .find("the boxes of " + std::to_string(parts) +
                        " components of a 9 x 10 x 11 map need"),
              std::string::npos)
        << error.what();
  }
}

TEST(SparseComponents, EqualTheLabelsOfTheMapAndCountNeighbours) {
  for (const MapCase& map_case : Maps()) {
    SCOPED_TRACE(map_case.name);
    const BinaryMap& map = map_case.map;
    const Components whole = LabelComponents(map, Connectivity::Full26, kEdge);
    std::vector<std::int64_t> points;
    for (std::int64_t i = 0; i < map.size(); ++i)
      if (map[i] != 0) points.push_back(i);
    const SparseComponents found = SparseComponentLabels(map.shape(), points);
    EXPECT_EQ(found.count, whole.count);
    ASSERT_EQ(found.labels.size(), points.size());
    for (std::size_t k = 0; k < points.size(); ++k)
      ASSERT_EQ(found.labels[k], whole.labels[points[k]]) << "point " << points[k];
    const std::vector<std::uint8_t> counts =
        SameLabelNeighbourCounts(map.shape(), points, found.labels);
    for (std::size_t k = 0; k < points.size(); ++k) {
      const Shape s = map.shape();
      const std::int64_t i = points[k];
      const Voxel v{i / s.plane(), i / s.cols % s.rows, i % s.cols};
      ASSERT_EQ(counts[k], NeighboursWithLabel(whole.labels, v, whole.labels[i], kEdge))
          << "point " << i;
    }
  }
  EXPECT_THROW((void)SparseComponentLabels({2, 2, 2}, {3, 1}), std::invalid_argument);
  EXPECT_THROW((void)SparseComponentLabels({2, 2, 2}, {8}), std::invalid_argument);
}

}  // namespace
}  // namespace glia
