// What marks a cell whose figures a reader should question: cut by a face of the analysed
// block, without a tree, or holding much of the run's skeleton.
#pragma once

#include <optional>
#include <vector>

#include "extension/extension.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel_size.hpp"
#include "platform/io/imagej_stack.hpp"
#include "soma/soma.hpp"

namespace glia {

struct CellFlags {
  // A voxel of the cell (soma, attached extension or connection path) lies on the first or
  // last row or column of the block, or on its first or last plane.
  bool touches_lateral_edge = false;
  bool touches_depth_edge = false;
  // From the soma centroid to the nearest of the block's four lateral faces (the outer sides
  // of its first and last rows and columns), in the unit of `spacing`.
  double edge_distance = 0.0;
  bool has_tree = false;  // at least one attached extension
  // The share of the run's skeleton voxels that the cell's extensions hold; absent when the
  // run has none.
  std::optional<double> skeleton_share;
};

namespace cell_flags {

// Skeleton voxels of each soma's tree, in the order of `somas`, and of the whole run.
struct SkeletonVoxelCounts {
  std::vector<std::int64_t> by_soma;
  std::int64_t total = 0;
};
[[nodiscard]] SkeletonVoxelCounts SkeletonCounts(const SomaList& somas,
                                                 const ExtensionList& extensions);

// One entry per soma, in its order. `tree_labels` are the planes of the block's map of every
// soma with its tree in the soma's uid (somas_with_extensions_labels.tif), read once in depth
// order; `spacing` the voxel size, or 1 x 1 x 1 for distances in voxels.
[[nodiscard]] std::vector<CellFlags> Flagged(const SomaList& somas, const ExtensionList& extensions,
                                             const LabelPlanes& tree_labels,
                                             const VoxelSize& spacing);

}  // namespace cell_flags
}  // namespace glia
