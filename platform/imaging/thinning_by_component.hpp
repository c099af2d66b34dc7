// The thinning of a binary volume one 26-connected component at a time.
//
// The neighbourhoods the thinning tests at a voxel never hold a voxel of another component
// (it would be a 26-neighbour, so of the same component), and a removal changes only the
// neighbourhoods around it. Each component, alone in its bounding box with the rest of the
// box background, therefore goes through the same removals in the same order as in the whole
// volume, and the skeletons put back together are the whole-volume thinning voxel for voxel.
// A box needs no margin: the thinning treats the outside of its volume as background.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/core/edge_rule.hpp"
#include "platform/core/volume.hpp"
#include "platform/system/run_context.hpp"

namespace glia {

// A 26-connected component of a binary volume: its first voxel in raster order, its voxel
// count and its bounding box [low, high) as (depth, row, column).
struct ComponentBox {
  std::int64_t first = 0;
  std::int64_t voxels = 0;
  std::array<std::int64_t, 3> low{};
  std::array<std::int64_t, 3> high{};
};

// The 26-connected components of the non-zero voxels of `map`, in raster order of their
// first voxels; outside the volume is background. Memory: a bit per voxel and the queue of
// one flood fill.
[[nodiscard]] std::vector<ComponentBox> ComponentBoxes(const BinaryMap& map);

// Equal to Thinned(map, edge). Components are tasks on the analysis threads, largest first,
// each thinned on its box masked to it (a byte per box voxel, three times over while it is
// thinned); every skeleton voxel lands at its place in the result, so the result is the same
// for any thread count.
[[nodiscard]] BinaryMap ThinnedByComponent(const RunContext& context, const BinaryMap& map,
                                           EdgeRule edge);

}  // namespace glia
