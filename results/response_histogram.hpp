// The histogram of the positive extension responses that report.html draws: bins of equal
// width in log10 between the smallest positive and the largest response, counted over pieces
// of the enhanced volume in any order (integer counts, so the sum is the same for any pieces).
#pragma once

#include <cstdint>
#include <optional>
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

// What the page draws: the edges, the counts, and the thresholds the extension hysteresis used
// (low lowered to high when it is above it).
struct Histogram {
  std::vector<double> edges;
  std::vector<std::int64_t> counts;
  double low = 0.0, high = 0.0;
};

// The histogram of `counts` (Count over every piece with the Edges of `thresholds`).
[[nodiscard]] Histogram Of(const extension::HysteresisThresholdValues& thresholds,
                           std::vector<std::int64_t> counts);

// The histogram of the whole enhanced volume with the thresholds of its hysteresis at these
// factors; none without a positive response.
[[nodiscard]] std::optional<Histogram> OfVolume(const Volume<float>& enhanced, double low_factor,
                                                double high_factor);

}  // namespace glia::response_histogram
