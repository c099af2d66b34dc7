// The extension stage's filters on a block of the raw input, for a volume taken block by
// block: the normalised copy, the top-hat and the vesselness of a grown block with its core
// kept (local, EnhancementHalo), and the class map of an enhanced block (local, reach 0).
#pragma once

#include <array>
#include <cstdint>

#include "extension/extension_stage.hpp"
#include "extension/frangi_3d.hpp"
#include "platform/core/block.hpp"
#include "platform/core/volume.hpp"
#include "platform/system/run_context.hpp"

namespace glia::extension {

// The enhanced volume and scale map over `core`, from the raw voxels `raw_grown` of the block
// `grown` (which holds `core`) normalised as NormalizedImage normalises the whole volume whose
// mean of middle values is `mean`: bit for bit the whole volume's maps there when `grown` is
// `core` grown by EnhancementHalo(top_hat), clipped at the volume's faces.
[[nodiscard]] frangi_3d::Enhancement EnhancedOfBlock(const RunContext& context,
                                                     const AnyVolume& raw_grown, double mean,
                                                     const Block& grown, const Block& core,
                                                     const std::array<std::int64_t, 3>& top_hat);

// For each voxel of `enhanced`, what HysteresisImage's hysteresis reads of it at `thresholds`
// (as HysteresisThresholds gives them; the low one lowered to the high one when above it): 1
// strictly above the low threshold, 2 above it and strictly above the high one, else 0.
[[nodiscard]] BinaryMap ClassOfBlock(const Volume<float>& enhanced,
                                     const HysteresisThresholdValues& thresholds);

}  // namespace glia::extension
