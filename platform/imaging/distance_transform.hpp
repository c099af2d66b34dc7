// Exact Euclidean distance transform with nearest-feature positions.
#pragma once

#include <cstdint>

#include "platform/core/volume.hpp"

namespace glia {

struct NearestFeature {
  Volume<double> distance;       // exact distance in voxel units to the nearest feature
  Volume<std::int64_t> feature;  // flat raster index of a nearest feature voxel
  // Without any feature voxel: distance +inf and feature -1 everywhere.
};

// Features are the non-zero voxels of `features`; they get distance 0 and themselves.
[[nodiscard]] NearestFeature EuclideanDistanceWithFeatures(const BinaryMap& features);

}  // namespace glia
