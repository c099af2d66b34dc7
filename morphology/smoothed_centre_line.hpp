// Node positions of a cell tree moved onto a smoothed centre line, so that lengths, SWC
// coordinates and Sholl crossings follow the process instead of the voxel staircase: a
// digital chain at an oblique angle is up to a quarter longer by its voxel steps than the
// line it samples, and more at anisotropic voxels.
#pragma once

#include <vector>

#include "morphology/tree_node.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia::smoothed_centre_line {

// The moving average is applied passes_c times over at least min_half_width_c nodes on each
// side, more for anisotropic voxels (per_anisotropy_c times the largest voxel side over the
// smallest), so that it spans a step of the coarse axis: straight and gently curved chains
// then measure within 1 % of their length.
inline constexpr int min_half_width_c = 4;
inline constexpr double per_anisotropy_c = 3.0;
inline constexpr int passes_c = 2;

// The half-width of the average, in nodes, for voxels of `spacing`.
[[nodiscard]] int HalfWidth(const VoxelSize& spacing);

// The tree with the same nodes and parents, each process node that lies inside an
// unbranched run moved to the mean position of the nodes up to HalfWidth(spacing) before
// and after it along the run (fewer near the run's ends, the same number on both sides, so that
// a straight run stays straight), passes_c times. The runs go between the root's children,
// branch points and terminal points, which keep their voxel positions, as does the root.
[[nodiscard]] std::vector<CellNode> Smoothed(const std::vector<CellNode>& nodes,
                                             const VoxelSize& spacing);

}  // namespace glia::smoothed_centre_line
