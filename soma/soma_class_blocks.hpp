// The soma class map of a block of the raw input: what the soma hysteresis reads of each voxel
// of the normalised copy, so that hysteresis on the class map (BinaryBlockReader's convention:
// foreground from 1, seeds 2) equals the hysteresis on the whole copy. Local, reach 0.
#pragma once

#include "platform/core/volume.hpp"
#include "soma/soma_stage.hpp"

namespace glia::soma {

// For each voxel of `raw`, its NormalisedValue for `mean` compared as soma::Map's hysteresis
// compares it: 1 strictly above `thresholds.low`, 2 above it and strictly above
// `thresholds.high`, else 0 (not-a-number too).
[[nodiscard]] BinaryMap ClassOfBlock(const AnyVolume& raw, double mean,
                                     const HysteresisThresholdValues& thresholds);

}  // namespace glia::soma
