// Connected-component labelling of binary volumes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/edge_rule.hpp"
#include "platform/core/volume.hpp"

namespace glia {

enum class Connectivity {
  Face6,   // voxels that differ by 1 in exactly one coordinate
  Full26,  // faces, edges and corners
};

struct Components {
  LabelMap labels;  // 0 background, 1..count in raster order of first voxel
  std::int64_t count = 0;
  std::vector<std::int64_t> areas;  // areas[k] is the voxel count of label k + 1
};

// Labels the non-zero voxels of `map`; positions outside the volume join no component
// (EdgeRule::OutsideIsBackground).
[[nodiscard]] Components LabelComponents(const BinaryMap& map, Connectivity connectivity,
                                         EdgeRule edge);

}  // namespace glia
