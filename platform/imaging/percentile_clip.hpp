// Clipping a volume's bright outliers to a percentile of its own values.
#pragma once

#include <cstdint>

#include "platform/core/volume.hpp"

namespace glia {

// What a clip did: the percentile asked for, the value it falls on, the voxels lowered to it
// and the voxels counted (every one but NaN).
struct IntensityClip {
  double percentile = 0.0;
  double value = 0.0;
  std::int64_t clipped = 0;
  std::int64_t counted = 0;
};

namespace percentile_clip {

// The rank of the percentile `p` among `n` values, by the nearest-rank rule: the smallest k
// with k >= p / 100 x n, at least 1. Formed exactly from the shortest decimal text of `p`, so
// 99.99 of 10000 values is rank 9999. `p` is in (0, 100].
[[nodiscard]] std::int64_t NearestRank(double p, std::int64_t n);

// Sets every value above the `p`-th percentile of `image` (its value of NearestRank among the
// sorted values, NaN left out and left as it is) to that percentile. The values are counted
// exactly, with no sampling. A volume of NaN only is left as it is, with nothing counted.
IntensityClip ClipAbove(AnyVolume& image, double p);

}  // namespace percentile_clip
}  // namespace glia
