// Exact Euclidean distance transform with nearest-feature positions.
#pragma once

#include <cstdint>

#include "platform/core/volume.hpp"

namespace glia {

struct NearestFeature {
  Volume<double> distance;  // exact distance in voxel units to the nearest feature
  // Flat raster index of the nearest feature voxel; of equally near ones, the smallest index.
  Volume<std::int64_t> feature;
  // Without any feature voxel: distance +inf and feature -1 everywhere.
};

// Features are the non-zero voxels of `features`; they get distance 0 and themselves.
[[nodiscard]] NearestFeature EuclideanDistanceWithFeatures(const BinaryMap& features);

}  // namespace glia
