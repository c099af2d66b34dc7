// The top-hat and the vesselness of the extension stage computed block by block: each block
// grown by the filters' reach, clipped at the volume's faces, and the core of the grown
// result kept, so that the maps equal those of the whole volume bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <iostream>

#include "extension/frangi_3d.hpp"
#include "platform/core/reach.hpp"
#include "platform/core/volume_store.hpp"
#include "platform/system/run_context.hpp"

namespace glia::extension {

// The reach of the top-hat of window `top_hat` followed by the detection vesselness: the
// top-hat's, then the largest Hessian reach of the scales.
[[nodiscard]] Reach EnhancementHalo(const std::array<std::int64_t, 3>& top_hat);

// EnhancedForDetection of `normalised_grown`, the normalised voxels (not-a-number allowed) of
// the block `grown` of the volume, its scale lines discarded: the part over `core` (inside
// `grown`), identical to the whole volume's there when `grown` is `core` grown by
// EnhancementHalo(top_hat) and clipped at the volume's faces.
[[nodiscard]] frangi_3d::Enhancement EnhancedCoreOfBlock(
    const RunContext& context, Volume<double> normalised_grown, const Block& grown,
    const Block& core, const std::array<std::int64_t, 3>& top_hat);

// EnhancedForDetection of the normalised volume (not-a-number allowed) that `normalised`
// holds, one block of `chunk` at a time grown by `halo`: identical to the whole-volume maps
// when the halo is at least EnhancementHalo(top_hat). Blocks run in parallel on the run's
// threads; the result does not depend on their number. The scale lines go to `out` once,
// before the first block.
[[nodiscard]] frangi_3d::Enhancement EnhancedByBlocks(
    const RunContext& context, const VolumeStore<double>& normalised, const Shape& chunk,
    const Reach& halo, std::ostream& out = std::cout,
    const std::array<std::int64_t, 3>& top_hat = {2, 2, 2});

}  // namespace glia::extension
