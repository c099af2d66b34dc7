// Convex hulls of voxel centres, measured with the voxel size as spacing. The hull is found
// on the voxel indices and scaled afterwards (a scaling of the axes maps the hull of the
// points onto the hull of the scaled points), so that whole-voxel corners give exact sums.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/core/voxel_size.hpp"

namespace glia::convex_hull {

using VoxelTriple = std::array<std::int64_t, 3>;  // (depth, row, column)

// The volume of the 3-D convex hull of the centres of `voxels` (listed in any order, repeats
// allowed), by qhull. 0 when there are fewer than four distinct points, when they lie in one
// plane, or when qhull fails for any other reason: a failure never ends the run.
[[nodiscard]] double Volume(const std::vector<VoxelTriple>& voxels, const VoxelSize& spacing);

// The hull's surface: its corner points and its triangles (positions in `points`); empty
// where Volume is 0.
struct HullMesh {
  std::vector<VoxelTriple> points;
  std::vector<std::array<std::size_t, 3>> triangles;
};
[[nodiscard]] HullMesh Mesh(const std::vector<VoxelTriple>& voxels);
// The volume of the hull `mesh`, as Volume of its voxels gives it.
[[nodiscard]] double Volume(const HullMesh& mesh, const VoxelSize& spacing);

// The area of the 2-D convex hull of the centres projected along depth onto (row, column);
// 0 for fewer than three points or points on one line.
[[nodiscard]] double ProjectedArea(const std::vector<VoxelTriple>& voxels,
                                   const VoxelSize& spacing);

}  // namespace glia::convex_hull
