// The physical size of one voxel.
#pragma once

namespace glia {

// Extents of one voxel in micrometres along depth, row and column; all positive.
struct VoxelSize {
  double depth = 0.0;
  double row = 0.0;
  double col = 0.0;

  [[nodiscard]] double volume() const { return depth * row * col; }
  friend bool operator==(const VoxelSize&, const VoxelSize&) = default;
};

}  // namespace glia
