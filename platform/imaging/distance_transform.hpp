// Exact Euclidean distance transform with nearest-feature positions.
//
// For every voxel: the distance to the nearest feature voxel, in voxel units with the three
// axes alike (no voxel size), and the flat raster index of that feature. Separable lower
// envelopes of parabolas (Meijster, Roerdink and Hesselink 2000), one pass per axis, in
// 64-bit integers: the squared distance is exact, the distance its square root rounded once.
// Of equally near features the one of the smallest raster index is taken. Positions outside
// the volume are no features. Time linear in the voxels; the result is the same for any
// number of analysis threads.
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
