// Intensity normalisation shared by the soma and extension copies.
#pragma once

#include "platform/core/volume.hpp"

namespace glia {

// The arithmetic mean of the values v with 0 < v < max of the volume: integer volumes
// are summed exactly and divided once; float volumes summed in double precision.
// Not-a-number when no value lies strictly between 0 and the maximum. Not-a-number voxels
// of a float volume take no part, not even in the maximum.
[[nodiscard]] double MeanOfMiddleValues(const AnyVolume& image);

// Every voxel divided by `divisor`, as 64-bit floats.
[[nodiscard]] Volume<double> DividedBy(const AnyVolume& image, double divisor);

}  // namespace glia
