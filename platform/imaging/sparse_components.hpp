// Connected components of a sparse set of voxels, held as its flat indices in increasing
// (raster) order, as a skeleton is: memory grows with the set, not with the volume. Neighbours
// are found by binary search; positions outside the volume are background.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/volume.hpp"

namespace glia {

struct SparseComponents {
  std::vector<std::int64_t> labels;  // labels[k]: the component of points[k], 1..count
  std::int64_t count = 0;
};

// The bytes per point while the components are found: a parent and a label.
inline constexpr std::int64_t kBytesPerSparsePoint = 16;

// The 26-connected components of `points` (flat indices of a volume of `shape`, strictly
// increasing), numbered in raster order of their first voxel: the labels LabelComponents
// gives the map of those voxels. Throws std::invalid_argument for points out of order or
// outside the volume.
[[nodiscard]] SparseComponents SparseComponentLabels(const Shape& shape,
                                                     const std::vector<std::int64_t>& points);

// counts[k]: how many of the 26 neighbours of points[k] are points of the same label.
[[nodiscard]] std::vector<std::uint8_t> SameLabelNeighbourCounts(
    const Shape& shape, const std::vector<std::int64_t>& points,
    const std::vector<std::int64_t>& labels);

}  // namespace glia
