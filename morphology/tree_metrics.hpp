// Branching and Sholl measures of a cell tree (morphology/tree_node.hpp). Distances are
// Euclidean between node positions scaled by `spacing` (the voxel size in micrometres, or
// 1 x 1 x 1 for results in voxels).
#pragma once

#include <cstdint>
#include <vector>

#include "morphology/tree_node.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

struct BranchingMeasures {
  double process_length = 0.0;         // edges between two process nodes; root edges not counted
  std::int64_t primary_processes = 0;  // children of the root
  std::int64_t branch_points = 0;      // process nodes with two or more children
  std::int64_t terminal_points = 0;    // process nodes without a child
  // Centrifugal order: the root's children have order 1; a node has its parent's order, plus
  // 1 when the parent is a branch point.
  std::int64_t max_branch_order = 0;
  double max_path_distance = 0.0;  // longest path from the root to a terminal, every edge
  double max_extent = 0.0;         // largest straight distance from the root to a node
};

// Spheres about the root of radii k x step, k = 1, 2, ... while the radius is at most the
// largest distance of a node from the root. The intersections at radius r are the edges with
// one end nearer than r and the other at r or farther. Without any radius every figure is 0.
struct ShollProfile {
  std::vector<double> radii;
  std::vector<std::int64_t> intersections;  // one per radius
  std::int64_t max_intersections = 0;
  double critical_radius = 0.0;  // the smallest radius with the maximum
  std::int64_t sum_intersections = 0;
  double ending_radius = 0.0;  // the largest radius with at least one intersection
};

// The most radii one profile may have.
inline constexpr std::int64_t max_sholl_radii_c = 10'000'000;
// Counts of radii from here on are not told apart.
inline constexpr std::int64_t sholl_radii_past_c = 4'000'000'000'000'000'000;

namespace tree_metrics {

// The largest k >= 0 with k x step <= x (k x step rounded as it is computed): the number of
// Sholl radii up to x.
[[nodiscard]] std::int64_t LargestMultipleAtMost(double x, double step);

[[nodiscard]] BranchingMeasures Branching(const std::vector<CellNode>& nodes,
                                          const VoxelSize& spacing);

// The radii of a profile whose farthest node lies `reach` from the root: the largest k with
// k x step at most `reach` (as it is computed); sholl_radii_past_c for anything from there.
[[nodiscard]] std::int64_t ShollRadii(double reach, double step);

// Throws std::invalid_argument for a step that is not a positive finite number, and
// std::runtime_error when the step would give more than max_sholl_radii_c radii.
[[nodiscard]] ShollProfile Sholl(const std::vector<CellNode>& nodes, const VoxelSize& spacing,
                                 double step);

}  // namespace tree_metrics
}  // namespace glia
