// The costs of a chunked run's connection phases: windows over raw.zarr read through a chunk
// cache, with the soma and skeleton voxels blocked, so that the searches never hold the costs
// of the whole volume.
#pragma once

#include <memory>

#include "model/path_costs.hpp"
#include "platform/core/volume.hpp"

namespace glia::chunked {

struct ChunkedMaps;

// Decoded chunks of raw.zarr that the windows of the searches keep.
inline constexpr std::int64_t window_cache_bytes_c = std::int64_t{128} << 20;

// The costs of the run whose stores `maps` holds, with the voxels of `soma_map` and
// `skeleton` (non-zero) blocked; `soma_map` must outlive them.
[[nodiscard]] std::unique_ptr<PathCostSource> CostsOfStores(const ChunkedMaps& maps,
                                                            const BinaryMap& soma_map,
                                                            const BinaryMap& skeleton);

}  // namespace glia::chunked
