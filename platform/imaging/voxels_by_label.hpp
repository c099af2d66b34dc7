// The flat indices of the voxels of each label of a label map, in raster order.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/volume.hpp"

namespace glia {

// indices[k] lists, in raster order, the voxels of `labels` that hold label k + 1, for the
// labels 1..count; other values are left out. Depth slabs are scanned on the analysis
// threads and joined in depth order.
[[nodiscard]] std::vector<std::vector<std::int64_t>> VoxelsByLabel(const LabelMap& labels,
                                                                   std::int64_t count);

}  // namespace glia
