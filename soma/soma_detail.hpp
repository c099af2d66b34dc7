// Internals of the soma module, reachable by its tests.
#pragma once

#include <cstdint>
#include <optional>

#include "model/type.hpp"
#include "platform/core/volume.hpp"
#include "platform/imaging/morphology.hpp"
#include "soma/soma.hpp"

namespace glia::soma::detail {

// The footprint of a planar structuring element: its non-zero entries. Throws on an empty
// or ragged element.
[[nodiscard]] Footprint FootprintOf(const StructuringElement& structuring_element);

// The points, or absent when there is no point.
[[nodiscard]] std::optional<ClosePointList> PointsCloseTo(std::vector<Voxel> points);

// The voxels among `sites` (voxels labelled `uid` in `label_map`) with fewer than 26 of their
// neighbours labelled `uid`, in the order of `sites`.
[[nodiscard]] std::vector<Voxel> ContourOfSites(const LabelMap& label_map, std::int64_t uid,
                                                const VoxelList& sites);

}  // namespace glia::soma::detail
