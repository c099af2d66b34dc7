#include "results/response_histogram.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/system/parallel.hpp"

namespace glia::response_histogram {

std::vector<double> Edges(const extension::HysteresisThresholdValues& thresholds) {
  const double from = std::log10(double(thresholds.smallest_positive));
  const double to = std::log10(double(thresholds.largest));
  const double width = to > from ? (to - from) / bins_c : 1.0;
  std::vector<double> edges(bins_c + 1);
  for (std::size_t k = 0; k <= bins_c; ++k) edges[k] = std::pow(10.0, from + double(k) * width);
  return edges;
}

void Count(std::span<const float> values, const std::vector<double>& edges,
           std::span<std::int64_t> counts) {
  for (const float v : values) {
    if (!(v > 0.0F)) continue;
    const auto above = std::upper_bound(edges.begin() + 1, edges.end() - 1, double(v));
    ++counts[static_cast<std::size_t>(above - (edges.begin() + 1))];
  }
}

std::vector<std::int64_t> Counts(const Volume<float>& enhanced, const std::vector<double>& edges) {
  const Shape& shape = enhanced.shape();
  std::vector<std::int64_t> per_plane(static_cast<std::size_t>(shape.depths) * bins_c, 0);
  parallel::For(shape.depths, 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t d = first; d < last; ++d)
      Count({&enhanced(d, 0, 0), static_cast<std::size_t>(shape.plane())}, edges,
            {&per_plane[static_cast<std::size_t>(d) * bins_c], bins_c});
  });
  std::vector<std::int64_t> counts(bins_c, 0);
  for (std::size_t k = 0; k < per_plane.size(); ++k) counts[k % bins_c] += per_plane[k];
  return counts;
}

Histogram Of(const extension::HysteresisThresholdValues& thresholds,
             std::vector<std::int64_t> counts) {
  return {Edges(thresholds), std::move(counts), double(std::min(thresholds.low, thresholds.high)),
          double(thresholds.high)};
}

std::optional<Histogram> OfVolume(const Volume<float>& enhanced, double low_factor,
                                  double high_factor) {
  const std::optional<extension::HysteresisThresholdValues> thresholds =
      extension::HysteresisThresholds(enhanced, low_factor, high_factor);
  if (!thresholds) return std::nullopt;
  return Of(*thresholds, Counts(enhanced, Edges(*thresholds)));
}

}  // namespace glia::response_histogram
