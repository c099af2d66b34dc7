#include "morphology/process_radius.hpp"

namespace glia::process_radius {

double AtVoxel(const BinaryMap& coarse_map, const Voxel& voxel, const VoxelSize& spacing) {
  return AtVoxelOf(
      coarse_map.shape(),
      [&](std::int64_t d, std::int64_t r, std::int64_t c) { return coarse_map(d, r, c) != 0; },
      voxel, spacing);
}

}  // namespace glia::process_radius
