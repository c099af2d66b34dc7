// The histogram of the positive extension responses that report.html draws: bins of equal
// width in log10 between the smallest positive and the largest response, counted over pieces
// of the enhanced volume in any order (integer counts, so the sum is the same for any pieces).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "extension/extension_stage.hpp"
#include "platform/core/volume.hpp"

namespace glia::response_histogram {

inline constexpr std::size_t bins_c = 100;

// The bins_c + 1 edges from the thresholds' smallest positive to their largest response.
[[nodiscard]] std::vector<double> Edges(const extension::HysteresisThresholdValues& thresholds);

// Adds to `counts` (bins_c of them) the positive values of `values`: bin k holds the values from
// edges[k] to below edges[k + 1], the first and the last bin also what rounding puts just
// outside.
void Count(std::span<const float> values, const std::vector<double>& edges,
           std::span<std::int64_t> counts);

// The counts of the whole volume, per depth plane on the analysis threads.
[[nodiscard]] std::vector<std::int64_t> Counts(const Volume<float>& enhanced,
                                               const std::vector<double>& edges);

}  // namespace glia::response_histogram
