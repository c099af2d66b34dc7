// Shapes shared by the modules: a path search's result and a planar structuring element.
#pragma once

#include <optional>
#include <vector>

#include "platform/core/voxel.hpp"

namespace glia {

// A path of voxels, first to last, and its weighted length; an absent length means no path
// was found.
struct WeightedPath {
  std::vector<Voxel> path;
  std::optional<double> length;
};

// A planar structuring element over (row, column); non-zero entries form the footprint.
using StructuringElement = std::vector<std::vector<double>>;

}  // namespace glia
