// Removal of small connected components from a binary map.
#pragma once

#include <cstdint>

#include "platform/core/edge_rule.hpp"
#include "platform/core/volume.hpp"
#include "platform/imaging/labeling.hpp"

namespace glia {

// `map` without its components (under `connectivity`) of at most `max_area` voxels; every
// other voxel keeps its value. Positions outside the volume join no component
// (EdgeRule::OutsideIsBackground).
[[nodiscard]] BinaryMap WithoutSmallComponents(const BinaryMap& map, std::int64_t max_area,
                                               Connectivity connectivity, EdgeRule edge);

}  // namespace glia
