// The half-width of a process at one of its voxels: the distance from the voxel to the
// nearest background voxel of the extension coarse map, the usual estimate from a segmented
// map. A voxel of the background (a connection path through a gap) gets 0; so does a voxel
// when the map has no background voxel at all. Voxels beyond the volume's border do not count
// as background.
#pragma once

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia::process_radius {

// The distance from `voxel` (depth, row, column) to the nearest zero voxel of `coarse_map`,
// Euclidean with `spacing`. Searches outwards from the voxel, shell by shell, so that its cost
// follows the radius found rather than the volume.
[[nodiscard]] double AtVoxel(const BinaryMap& coarse_map, const Voxel& voxel,
                             const VoxelSize& spacing);

}  // namespace glia::process_radius
