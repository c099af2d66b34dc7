// Every morphology measure of one cell: its soma and the tree of its processes
// (morphology/tree_node.hpp). Lengths, areas and volumes are in micrometres with a voxel size,
// in voxels without one (the Sholl step then counts in voxels too).
//
// - Branching and the Sholl profile: morphology/tree_metrics.hpp, about the soma centroid.
// - Territory: the 3-D convex hull of the centres of the cell's voxels, the soma's voxels and
//   the process nodes, its volume and the area of its projection along depth
//   (morphology/convex_hull.hpp); territory_to_soma_volume is the hull volume over the soma's.
// - Soma shape: morphology/soma_shape.hpp.
// A cell without processes gets zeros for everything but its soma shape.
//
// Each cell is measured on its own, and each of its parts apart: a part that fails (its tree,
// its territory, its soma surface) is listed with the reason and left out, and the others
// stand.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "morphology/convex_hull.hpp"
#include "morphology/soma_shape.hpp"
#include "morphology/tree_metrics.hpp"
#include "morphology/tree_node.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

// The parts of a cell's measures that fail together.
enum class CellPart {
  tree,       // branching and the Sholl profile
  territory,  // the territory hull, its volume and area
  surface,    // the soma's surface and sphericity
};

struct CellFailure {
  CellPart part;
  std::string reason;
};

struct CellMorphology {
  BranchingMeasures branching;
  ShollProfile sholl;
  convex_hull::HullMesh territory_hull;  // in voxel indices of the analysed block
  double territory_volume = 0.0;
  double territory_area = 0.0;
  double territory_to_soma_volume = 0.0;
  SomaShape soma_shape;
  std::vector<CellFailure> failures;  // the parts left out, each once

  [[nodiscard]] bool Failed(CellPart part) const;
};

namespace cell_morphology {

// The voxel size, or 1 x 1 x 1 for measures in voxels.
[[nodiscard]] VoxelSize Spacing(const std::optional<VoxelSize>& voxel_size_um);

// The points of the territory hull: the soma's voxels, then the process nodes' voxels.
[[nodiscard]] std::vector<std::array<std::int64_t, 3>> TerritoryVoxels(
    const VoxelList& soma_sites, const std::vector<CellNode>& nodes);

// Runs `measure`; the reason when it throws std::exception, but std::bad_alloc and a
// cancellation, which end the run.
[[nodiscard]] std::optional<std::string> FailureOf(const std::function<void()>& measure);

// `nodes` is the cell's tree, or only its root for a soma without processes; `soma_sites`
// are the soma's voxels. A part that throws std::exception (but std::bad_alloc, and a cancellation)
// is listed in `failures`, its figures left at zero. A Sholl step that is not positive and
// finite fails the tree.
[[nodiscard]] CellMorphology Measured(const VoxelList& soma_sites,
                                      const std::vector<CellNode>& nodes, const VoxelSize& spacing,
                                      double sholl_step);

}  // namespace cell_morphology
}  // namespace glia
