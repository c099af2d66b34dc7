// 3-D topology-preserving thinning to a skeleton: the method of Lee, Kashyap and Chu,
// "Building skeleton models via 3-D medial surface/axis thinning algorithms" (1994), in its
// medial-axis form.
//
// Object voxels (non-zero) are 26-connected, background voxels 6-connected; every position
// outside the volume is background (EdgeRule::OutsideIsBackground). A pass has six sub-passes, one
// per face direction, in this order: towards lower row, higher row, higher column, lower column,
// higher depth, lower depth. A sub-pass first collects, in raster order, every object voxel whose
// face neighbour in its direction is background, that is not an end point (exactly one object voxel
// among its 26 neighbours), whose removal keeps the Euler characteristic of its 3x3x3
// neighbourhood, and that is a simple point (its object neighbours form exactly one 26-connected
// set). It then removes them one by one in that order, re-testing on the volume as it stands that
// each is still a simple point. Thinning stops after the first pass that removes nothing. A voxel
// without object neighbours is never simple, so every 26-connected component of the input keeps
// exactly one skeleton component.
#pragma once

#include <cstdint>

#include "platform/core/edge_rule.hpp"
#include "platform/core/volume.hpp"
#include "platform/system/run_context.hpp"

namespace glia {

// The skeleton of `map`: 1 on the voxels that remain, 0 elsewhere; a subset of `map`. Each pass
// is a progress update of `context`, where a cancellation request stops it.
[[nodiscard]] BinaryMap Thinned(const RunContext& context, const BinaryMap& map, EdgeRule edge);
// The same without progress, for a caller on a worker thread.
[[nodiscard]] BinaryMap ThinnedWithoutProgress(const BinaryMap& map);

namespace thinning::detail {

// A 3x3x3 neighbourhood packed into bits: offset (dd, dr, dc), each -1..1, is bit
// 9 (dd + 1) + 3 (dr + 1) + (dc + 1). The centre is bit 13; neighbourhood masks leave it 0.
[[nodiscard]] constexpr int NeighbourBit(int dd, int dr, int dc) {
  return 9 * (dd + 1) + 3 * (dr + 1) + (dc + 1);
}
inline constexpr int centre_bit_c = 13;

// Removing the centre keeps the Euler characteristic (26/6) of the neighbourhood.
[[nodiscard]] bool IsEulerInvariant(std::uint32_t neighbours);
// The object neighbours form exactly one 26-connected set (none is not one set).
[[nodiscard]] bool IsSimplePoint(std::uint32_t neighbours);

}  // namespace thinning::detail

}  // namespace glia
