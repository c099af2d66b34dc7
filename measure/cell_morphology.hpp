// Every morphology measure of one cell: its soma and the tree of its processes
// (measure/cell_tree.hpp). Lengths, areas and volumes are in micrometres with a voxel size,
// in voxels without one (the Sholl step then counts in voxels too).
//
// - Branching and the Sholl profile: measure/tree_metrics.hpp, about the soma centroid.
// - Territory: the 3-D convex hull of the centres of the cell's voxels, the soma's voxels and
//   the process nodes, its volume and the area of its projection along depth
//   (measure/convex_hull.hpp); territory_to_soma_volume is the hull volume over the soma's.
// - Soma shape: measure/soma_shape.hpp.
// A cell without processes gets zeros for everything but its soma shape.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "measure/cell_tree.hpp"
#include "measure/convex_hull.hpp"
#include "measure/soma_shape.hpp"
#include "measure/tree_metrics.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

struct cell_morphology_t {
  branching_t branching;
  sholl_profile_t sholl;
  convex_hull::hull_mesh_t territory_hull;  // in voxel indices of the analysed block
  double territory_volume = 0.0;
  double territory_area = 0.0;
  double territory_to_soma_volume = 0.0;
  soma_shape_t soma_shape;
};

namespace cell_morphology {

// The voxel size, or 1 x 1 x 1 for measures in voxels.
[[nodiscard]] VoxelSize Spacing(const std::optional<VoxelSize>& voxel_size_um);

// The points of the territory hull: the soma's voxels, then the process nodes' voxels.
[[nodiscard]] std::vector<std::array<std::int64_t, 3>> TerritoryVoxels(
    const glial_cmp_t& soma, const std::vector<cell_node_t>& nodes);

// `nodes` is the soma's tree (cell_tree::Built), or only its root for a soma without
// extensions. Throws as tree_metrics::Sholl does for the step.
[[nodiscard]] cell_morphology_t Measured(const glial_cmp_t& soma,
                                         const std::vector<cell_node_t>& nodes,
                                         const VoxelSize& spacing, double sholl_step);

}  // namespace cell_morphology
}  // namespace glia
