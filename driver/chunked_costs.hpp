// The costs of a chunked run's connection phases: windows over raw.zarr read through a chunk
// cache, with the soma and skeleton voxels blocked, so that the searches never hold the costs
// of the whole volume.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/path_costs.hpp"
#include "path/soma_nearness.hpp"

namespace glia::chunked {

struct ChunkedMaps;

// Decoded chunks of raw.zarr that the windows of the searches keep.
inline constexpr std::int64_t window_cache_bytes_c = std::int64_t{128} << 20;

// Decoded chunks of soma_map.zarr that the blocked voxels of the windows keep.
inline constexpr std::int64_t soma_cache_bytes_c = std::int64_t{32} << 20;

// The costs of the run whose stores `maps` holds, with the voxels of soma_map.zarr and of
// `skeleton` (sorted flat indices, as skeleton.bin holds them) blocked.
[[nodiscard]] std::unique_ptr<PathCostSource> CostsOfStores(const ChunkedMaps& maps,
                                                            std::vector<std::int64_t> skeleton);

// The soma label of a voxel read from soma_labels.zarr through a cache of `cache_bytes`.
[[nodiscard]] connection::SomaLabelFunction SomaLabelsOfStores(const ChunkedMaps& maps,
                                                               std::int64_t cache_bytes);

}  // namespace glia::chunked
