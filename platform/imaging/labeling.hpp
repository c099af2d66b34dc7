// Connected-component labelling of binary volumes.
//
// The foreground is the non-zero voxels of the map. Two foreground voxels are in one
// component when a chain of foreground voxels joins them, each a neighbour of the next under
// the connectivity given (6 faces, or 26 with edges and corners). Positions outside the
// volume are background, so a component never continues across the border.
//
// Components are numbered 1, 2, ... in the raster order (depth, then row, then column) of
// their first voxel, 0 being the background; the areas follow the same numbering. The labels
// are exact and the same for any number of analysis threads. Two raster scans with
// union-find: time linear in the voxels; memory besides the result, two planes of provisional
// labels per thread and one forest entry per provisional label.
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
