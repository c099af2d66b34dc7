// Hysteresis thresholding with face (6) connectivity.
#pragma once

#include "platform/core/edge_rule.hpp"
#include "platform/core/volume.hpp"

namespace glia {

// 1 on every voxel strictly above `low` whose face-connected group of such voxels holds a
// voxel strictly above `high`; 0 elsewhere. The caller lowers `low` to `high` if needed.
// Positions outside the volume join no group (EdgeRule::OutsideIsBackground).
template <class T>
[[nodiscard]] BinaryMap HysteresisThreshold(const Volume<T>& image, T low, T high, EdgeRule edge);

}  // namespace glia
