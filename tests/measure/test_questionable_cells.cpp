// What marks a questionable cell or volume: the flags of each cell (edges of the block, tree,
// share of the skeleton) and the two volume warnings, a speck that sets the soma range and a
// process or tree that dominates the run, each on a small scene that has the fault and one
// that does not.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/cell_flags.hpp"
#include "measure/volume_warnings.hpp"
#include "platform/core/chunk_grid.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/block_kernels.hpp"

namespace glia {
namespace {

using Box = std::array<std::int64_t, 6>;  // d0, d1, r0, r1, c0, c1, half-open

// Somas as boxes, extensions as lines along columns, attachments by straight paths along
// columns from an extension's first voxel to a soma's column.
class Scene {
 public:
  explicit Scene(Shape shape) : soma_map_(shape), extension_map_(shape) {}

  void Soma(Box box) { Fill(soma_map_, box, ++somas_); }
  void Line(std::int64_t d, std::int64_t r, std::int64_t c0, std::int64_t c1) {
    Fill(extension_map_, {d, d + 1, r, r + 1, c0, c1}, ++extensions_);
  }
  // Builds the records; `attach` lists (soma index, extension index, soma column reached).
  void Build(const std::vector<std::array<std::int64_t, 3>>& attach) {
    const Shape& shape = soma_map_.shape();
    somas = Soma::AllFromMap(soma_map_, somas_);
    extensions = Extension::AllFromMap(extension_map_, Volume<float>(shape, 1.0f), extensions_);
    PathCosts costs(AnyVolume(Volume<std::uint16_t>(shape, 10)));
    for (const auto& [s, e, column] : attach) {
      const Voxel start = extensions[std::size_t(e)]->sites.front();
      std::vector<Voxel> through;
      for (std::int64_t c = start.c; c >= column; --c) through.push_back({start.d, start.r, c});
      somas[std::size_t(s)]->ExtendWith(*extensions[std::size_t(e)], through, costs);
    }
  }
  [[nodiscard]] LabelMap TreeLabels() const {
    return Soma::SomasLabelMap(somas, soma_map_.shape());
  }

  SomaList somas;
  ExtensionList extensions;

 private:
  static void Fill(LabelMap& map, Box b, std::int64_t label) {
    for (std::int64_t d = b[0]; d < b[1]; ++d)
      for (std::int64_t r = b[2]; r < b[3]; ++r)
        for (std::int64_t c = b[4]; c < b[5]; ++c) map(d, r, c) = label;
  }
  LabelMap soma_map_, extension_map_;
  std::int64_t somas_ = 0, extensions_ = 0;
};

TEST(CellFlags, MarkCellsCutByTheBlockAndTheirShareOfTheSkeleton) {
  Scene scene(Shape{6, 20, 30});
  scene.Soma({1, 4, 0, 3, 10, 13});   // on the first row
  scene.Soma({0, 2, 8, 11, 14, 17});  // on the first plane
  scene.Soma({2, 4, 8, 11, 3, 6});    // inside; its extension reaches the last column
  scene.Line(2, 9, 8, 30);            // 22 voxels
  scene.Line(4, 15, 10, 18);          // 8 voxels, attached to nothing
  scene.Build({{2, 0, 5}});
  const VoxelSize spacing{2.0, 0.5, 0.25};
  const LabelMap tree_labels = scene.TreeLabels();
  const std::vector<CellFlags> flags =
      cell_flags::Flagged(scene.somas, scene.extensions, PlanesOf(tree_labels), spacing);
  ASSERT_EQ(flags.size(), 3u);
  struct Expected {
    bool lateral, depth, tree;
    double edge_distance;
    double share;
  };
  // Centroids (row, column): (1, 11), (9, 15), (9, 4) in a block of 20 x 30; the faces lie
  // half a voxel beyond the first and last voxel centres, and depth is no lateral face.
  const std::vector<Expected> expected = {{true, false, false, 1.5 * 0.5, 0.0},
                                          {false, true, false, 14.5 * 0.25, 0.0},
                                          {true, false, true, 4.5 * 0.25, 22.0 / 30.0}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE("soma " + std::to_string(k + 1));
    EXPECT_EQ(flags[k].touches_lateral_edge, expected[k].lateral);
    EXPECT_EQ(flags[k].touches_depth_edge, expected[k].depth);
    EXPECT_EQ(flags[k].has_tree, expected[k].tree);
    EXPECT_DOUBLE_EQ(flags[k].edge_distance, expected[k].edge_distance);
    ASSERT_TRUE(flags[k].skeleton_share.has_value());
    EXPECT_DOUBLE_EQ(*flags[k].skeleton_share, expected[k].share);
  }

  // A soma alone inside the block has no flag, and a run without skeleton no share.
  Scene bare(Shape{4, 12, 12});
  bare.Soma({1, 3, 4, 7, 4, 7});
  bare.Build({});
  const LabelMap bare_labels = bare.TreeLabels();
  const auto none =
      cell_flags::Flagged(bare.somas, bare.extensions, PlanesOf(bare_labels), spacing);
  EXPECT_FALSE(none[0].touches_lateral_edge || none[0].touches_depth_edge || none[0].has_tree);
  EXPECT_FALSE(none[0].skeleton_share.has_value());
}

// Any voxel of the cell in the map of somas with their trees counts, a path voxel too.
TEST(CellFlags, AnyVoxelOfTheCellOnTheEdgeMarksIt) {
  Scene scene(Shape{4, 12, 12});
  scene.Soma({1, 3, 4, 7, 4, 7});
  scene.Line(2, 5, 9, 11);  // ends at column 10; the path from it never reaches column 11
  scene.Build({{0, 0, 6}});
  LabelMap labels = scene.TreeLabels();
  EXPECT_FALSE(cell_flags::Flagged(scene.somas, scene.extensions, PlanesOf(labels), {1, 1, 1})[0]
                   .touches_lateral_edge);
  labels(2, 11, 8) = 1;  // a voxel of the soma's tree on the last row
  EXPECT_TRUE(cell_flags::Flagged(scene.somas, scene.extensions, PlanesOf(labels), {1, 1, 1})[0]
                  .touches_lateral_edge);
}

// A 6 x 40 x 40 stack at 100 with a 4 x 10 x 10 soma at 200 and noise of +-20 in the
// background, then `hot` voxels of 65535 (or of `value`) added.
AnyVolume SpeckStack(std::int64_t hot, std::uint16_t value = 65535) {
  Volume<std::uint16_t> volume(Shape{6, 40, 40});
  for (std::int64_t i = 0; i < volume.size(); ++i)
    volume[i] = static_cast<std::uint16_t>(100 + (i * 7919) % 41 - 20);
  for (std::int64_t d = 1; d < 5; ++d)
    for (std::int64_t r = 10; r < 20; ++r)
      for (std::int64_t c = 10; c < 20; ++c) volume(d, r, c) = 200;
  for (std::int64_t k = 0; k < hot; ++k) volume(3, 30 + k / 30, 5 + k % 30) = value;
  return volume;
}

std::optional<std::string> SpeckWarning(const AnyVolume& image, double soma_high_c = 0.6) {
  return volume_warnings::FewBrightestVoxels(soma::NormalizedImage(image), image, soma_high_c,
                                             {0, 512, 512});
}

TEST(FewBrightestVoxels, WarnsWhenAFewVoxelsFarAboveTheRestSetTheRange) {
  struct Case {
    std::int64_t hot;
    std::uint16_t value;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, false},        // the soma's 400 voxels hold the maximum
           {1, 65535, true},     // one hot voxel
           {9, 65535, true},     // nine at the maximum
           {60, 65535, true},    // 60 at the maximum, fewer than 100 above the high threshold
           {100, 65535, false},  // 100 above it: a bright structure, not a speck
           {1, 230, false},      // one voxel a little above the soma: the rest is not far below
       }) {
    SCOPED_TRACE(std::to_string(c.hot) + " of " + std::to_string(c.value));
    const std::optional<std::string> warning = SpeckWarning(SpeckStack(c.hot, c.value));
    EXPECT_EQ(warning.has_value(), c.warned) << warning.value_or("");
  }
  // The value, where it lies in the input, how many hold it and what to set.
  const std::string warning = SpeckWarning(SpeckStack(1)).value();
  for (const std::string part :
       {"the largest value 65535 (first at depth 3, row 542, column 517) is held by 1 voxel(s)",
        "the next-highest value 200", "1 voxel(s) lie above the high soma threshold",
        "clip_percentile"})
    EXPECT_NE(warning.find(part), std::string::npos) << part << "\n" << warning;
  // A flat volume has no range to set.
  EXPECT_FALSE(SpeckWarning(Volume<std::uint16_t>(Shape{3, 4, 4}, 7)).has_value());
}

// Counted in pieces on several threads, the figures are those of one pass in raster order:
// the same first voxel and counts for any thread count.
TEST(FewBrightestVoxels, GivesTheSameWarningForAnyThreadCount) {
  Volume<std::uint16_t> volume(Shape{5, 200, 200});
  for (std::int64_t i = 0; i < volume.size(); ++i)
    volume[i] = static_cast<std::uint16_t>(100 + (i * 7919) % 41);
  volume(4, 10, 10) = 9000;  // the last piece
  volume(2, 150, 3) = 9000;  // an earlier one: the first at the maximum
  volume(0, 0, 1) = 8000;    // the next-highest, in the first piece
  const AnyVolume image = volume;
  std::vector<std::string> warnings;
  for (const int threads : {1, 3, 8})
    warnings.push_back(
        parallel::ThreadCountGuard(threads).Use([&] { return SpeckWarning(image).value_or(""); }));
  EXPECT_NE(warnings[0].find("the largest value 9000 (first at depth 2, row 662, column 515) is "
                             "held by 2 voxel(s) and the next-highest value 8000"),
            std::string::npos)
      << warnings[0];
  EXPECT_EQ(warnings[1], warnings[0]);
  EXPECT_EQ(warnings[2], warnings[0]);
}

// Counted block by block and merged in any order, the figures are those of the whole copy
// (the first voxels and their input values too, ties to the earlier voxel), and so is the
// warning, on the specks above, the reference volumes and float input.
TEST(FewBrightestVoxels, FromBlockCountsIsTheWholeVolumesWarning) {
  struct VolumeCase {
    std::string name;
    AnyVolume image;
  };
  std::vector<VolumeCase> volumes;
  for (const std::int64_t hot : {0, 1, 9, 60, 100})
    volumes.push_back({std::to_string(hot) + " hot", SpeckStack(hot)});
  volumes.push_back({"one a little above the soma", SpeckStack(1, 230)});
  // Two voxels at the maximum and two at the next-highest value, each pair in two blocks.
  Volume<std::uint16_t> ties(Shape{6, 40, 40}, 100);
  ties(4, 30, 30) = ties(1, 2, 37) = 9000;
  ties(5, 39, 0) = ties(0, 20, 3) = 8000;
  volumes.push_back({"ties", ties});
  volumes.push_back({"float", block_check::FloatWithSpecialValues({7, 30, 33}, false)});
  volumes.push_back(
      {"float with infinities", block_check::FloatWithSpecialValues({7, 30, 33}, true)});
  for (const auto& reference : block_check::ReferenceVolumes())
    volumes.push_back({reference.name, reference.image});
  const std::array<std::int64_t, 3> origin{0, 512, 512};
  for (const auto& [name, image] : volumes) {
    const Volume<double> copy = soma::NormalizedImage(image);
    const double mean = MeanOfMiddleValues(image);
    const Shape shape = copy.shape();
    for (const double soma_high_c : {0.6, 0.2}) {
      const auto thresholds = soma::HysteresisThresholds(copy, soma_high_c, soma_high_c);
      const std::optional<std::string> whole =
          volume_warnings::FewBrightestVoxels(copy, image, soma_high_c, origin);
      ASSERT_TRUE(thresholds.has_value() || !whole.has_value());
      if (!thresholds) continue;
      const volume_warnings::BrightVoxelCounts counts = volume_warnings::BrightVoxelsOfBlock(
          image, mean, Block::Whole(shape), shape, *thresholds);
      for (const auto& [chunk_name, chunk] : block_check::ChunkCases(shape)) {
        SCOPED_TRACE(name + ", soma_high_c " + std::to_string(soma_high_c) + ", " + chunk_name);
        volume_warnings::BrightVoxelCounts merged;
        for (const Block& core : block_check::CoresLastFirst(ChunkGrid(shape, chunk)))
          merged.Merge(volume_warnings::BrightVoxelsOfBlock(BlockOf(image, core), mean, core, shape,
                                                            *thresholds));
        EXPECT_TRUE(merged == counts);
        EXPECT_EQ(
            volume_warnings::FewBrightestVoxels(merged, thresholds, soma_high_c, shape, origin),
            whole);
      }
    }
  }
  // The ties' warning names the first voxel at the maximum and the next-highest value.
  const auto warning =
      volume_warnings::FewBrightestVoxels(soma::NormalizedImage(ties), ties, 0.6, origin);
  ASSERT_TRUE(warning.has_value());
  EXPECT_NE(warning->find("the largest value 9000 (first at depth 1, row 514, column 549) is held "
                          "by 2 voxel(s) and the next-highest value 8000"),
            std::string::npos)
      << *warning;
}

TEST(DominantTrees, WarnOfAnExtensionHoldingMostOfTheSkeletonAndOfAGiantTree) {
  // Five somas along the rows, each with a line of the given length east of it.
  const auto warnings = [](const std::vector<std::int64_t>& lengths,
                           const std::optional<VoxelSize>& size = std::nullopt) {
    Scene scene(Shape{3, 5 * std::int64_t(lengths.size()), 210});
    std::vector<std::array<std::int64_t, 3>> attach;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      const std::int64_t r = 5 * std::int64_t(k);
      scene.Soma({0, 3, r, r + 3, 0, 3});
      scene.Line(1, r + 1, 5, 5 + lengths[k]);
      attach.push_back({std::int64_t(k), std::int64_t(k), 2});
    }
    scene.Build(attach);
    return volume_warnings::DominantTrees(scene.somas, scene.extensions, size);
  };
  EXPECT_EQ(warnings({20, 22, 25, 18, 21}).size(), 0u);
  // 110 of 191 skeleton voxels, and a tree 5 times as long as the median.
  const std::vector<std::string> both = warnings({20, 22, 110, 18, 21});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].find("extension 3 (attached to soma 3) holds 110 of the run's 191 skeleton "
                         "voxels (57.6 %)"),
            std::string::npos)
      << both[0];
  EXPECT_NE(both[1].find("the tree of soma 3 reaches 113.0 voxels"), std::string::npos) << both[1];
  EXPECT_NE(both[1].find("median 24.0 voxels of the 5 trees"), std::string::npos) << both[1];
  // Long, but not half of the skeleton: only the extent is warned of; in micrometres with a
  // voxel size.
  const std::vector<std::string> giant = warnings({20, 22, 70, 18, 21, 20, 19}, VoxelSize{1, 1, 2});
  ASSERT_EQ(giant.size(), 1u);
  EXPECT_NE(giant[0].find("the tree of soma 3 reaches 146.0 um"), std::string::npos) << giant[0];
  // Two trees have no giant between them; a single extension holds the whole skeleton by
  // necessity, which says nothing.
  EXPECT_EQ(warnings({20, 200}).size(), 1u);
  EXPECT_EQ(warnings({40}).size(), 0u);
}

}  // namespace
}  // namespace glia
