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

// The extents that the results take: from a picometre to a metre. Outside them the
// calibration of the label stacks (pixels per micrometre as a TIFF rational) cannot be stored,
// and the value is a slip of units rather than a microscope's voxel.
inline constexpr double min_voxel_extent_um_c = 1e-6;
inline constexpr double max_voxel_extent_um_c = 1e6;

[[nodiscard]] constexpr bool VoxelExtentUsable(double extent_um) {
  return extent_um >= min_voxel_extent_um_c && extent_um <= max_voxel_extent_um_c;
}

[[nodiscard]] constexpr bool VoxelSizeUsable(const VoxelSize& size) {
  return VoxelExtentUsable(size.depth) && VoxelExtentUsable(size.row) &&
         VoxelExtentUsable(size.col);
}

}  // namespace glia
