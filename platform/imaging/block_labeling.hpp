// The 26-connected labelling of a binary volume built block by block: each block of a chunk
// grid labelled on its own, its parts joined with those of the neighbouring blocks across
// faces, edges and corners by a union-find, and the components numbered by their first voxel.
#pragma once

#include "platform/core/chunk_grid.hpp"
#include "platform/core/volume.hpp"
#include "platform/imaging/labeling.hpp"

namespace glia {

// Equal to LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground): labels
// 1..count in raster order of each component's first voxel, and their areas. `grid` must be
// a grid over map's shape. Blocks are labelled on the analysis threads; the result is the same
// for any thread count and any chunk shape.
[[nodiscard]] Components LabelComponentsByBlocks(const BinaryMap& map, const ChunkGrid& grid);

}  // namespace glia
