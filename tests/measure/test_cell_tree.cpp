// The tree of a cell from its records: a loop of an extension cut as the skeleton tree cuts
// it, the path interior and the end point placed from the soma's side.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "measure/cell_tree.hpp"
#include "morphology/tree_metrics.hpp"

namespace glia {
namespace {

constexpr VoxelSize unit_c{1.0, 1.0, 1.0};

// A one-voxel soma at (0, 0, 0) of a 1 x 4 x 4 volume with one extension, the ring of the
// eight voxels around (0, 1, 2) in its plane, attached at the ring's voxel (0, 2, 2) through a
// path of one interior voxel, (0, 1, 0)... placed as the connection phase records it.
TEST(CellTree, ALoopIsCutAsTheSkeletonTreeCutsIt) {
  const Shape shape{1, 4, 4};
  Soma soma;
  soma.uid = 1;
  soma.sites = {Voxel{0, 3, 0}};
  soma.image_shape = shape;
  ExtensionList extensions;
  extensions.push_back(std::make_unique<Extension>());
  Extension& ring = *extensions[0];
  ring.uid = 1;
  ring.soma_uid = 1;
  ring.image_shape = shape;
  for (const auto& [r, c] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 3}, {2, 1}, {2, 2}, {2, 3}}) {
    ring.sites.push_back({0, r, c});
  }
  soma.extensions = {&ring};
  const std::vector<SkeletonTree> trees{SkeletonTree(ring.sites, shape)};
  // Kruskal over the ring drops the last join of length 1 that closes it, (2, 2)-(2, 3): the
  // tree is the path (2, 2) (2, 1) (1, 1) (0, 1) (0, 2) (0, 3) (1, 3) (2, 3).
  ASSERT_EQ(trees[0].edges().size(), 7u);
  AttachmentRecord a;
  a.parent = &soma;
  a.parent_is_soma = true;
  a.phase = 1;
  a.end_point = {0, 2, 2};
  a.interior = {{0, 3, 1}};
  a.target = {0, 3, 0};
  const std::vector<std::optional<AttachmentRecord>> attached{a};

  const std::vector<CellNode> nodes = cell_tree::Built(soma, extensions, trees, attached);
  ASSERT_EQ(nodes.size(), 10u);
  EXPECT_EQ(nodes[1].voxel, (Voxel{0, 3, 1}));  // the path interior
  EXPECT_EQ(nodes[2].voxel, (Voxel{0, 2, 2}));  // the end point
  EXPECT_EQ(nodes[2].parent, 1);
  EXPECT_EQ(nodes[9].voxel, (Voxel{0, 2, 3}));  // the far end of the cut
  const BranchingMeasures b = tree_metrics::Branching(nodes, unit_c);
  EXPECT_EQ(b.primary_processes, 1);
  EXPECT_EQ(b.branch_points, 0);
  EXPECT_EQ(b.terminal_points, 1);
  EXPECT_EQ(b.max_branch_order, 1);
  // The path step (0, 3, 1) -> (0, 2, 2) and seven unit joins; the root edge is left out.
  EXPECT_DOUBLE_EQ(b.process_length, std::sqrt(2.0) + 7.0);
  EXPECT_DOUBLE_EQ(b.max_path_distance, 1.0 + std::sqrt(2.0) + 7.0);
}

}  // namespace
}  // namespace glia
