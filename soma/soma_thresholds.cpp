#include "soma/soma_thresholds.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "platform/system/parallel.hpp"

namespace glia::soma {
namespace {

// The smallest non-zero and the largest of normalised values, added one by one or merged.
struct RangeAccumulator {
  bool any = false;
  bool any_non_zero = false;
  double largest = 0.0;
  double smallest_non_zero = 0.0;

  void Add(double v) {
    if (v != v) return;
    if (!any || v > largest) largest = v;
    any = true;
    if (v != 0.0 && (!any_non_zero || v < smallest_non_zero)) smallest_non_zero = v;
    any_non_zero = any_non_zero || v != 0.0;
  }
  void Merge(const RangeAccumulator& other) {
    if (other.any && (!any || other.largest > largest)) largest = other.largest;
    any = any || other.any;
    if (other.any_non_zero && (!any_non_zero || other.smallest_non_zero < smallest_non_zero))
      smallest_non_zero = other.smallest_non_zero;
    any_non_zero = any_non_zero || other.any_non_zero;
  }
  [[nodiscard]] std::optional<NormalisedRange> Range() const {
    if (!any_non_zero) return std::nullopt;
    return NormalisedRange{smallest_non_zero, largest};
  }
};

}  // namespace

std::optional<HysteresisThresholdValues> ThresholdsOfRange(
    const std::optional<NormalisedRange>& range, double low, double high) {
  if (!range) return std::nullopt;
  const double min_image = range->smallest_non_zero;
  const double max_image = range->largest;
  double low_threshold = low * (max_image - min_image) + min_image;
  const double high_threshold = high * (max_image - min_image) + min_image;
  if (low_threshold > high_threshold) low_threshold = high_threshold;
  return HysteresisThresholdValues{min_image, max_image, low_threshold, high_threshold};
}

std::optional<std::optional<NormalisedRange>> NormalisedRangeOf(
    const AnyValueStatistics& statistics, double mean) {
  // Every normalised value is not-a-number.
  if (std::isnan(mean)) return std::optional<NormalisedRange>();
  return std::visit(
      [&](const auto& typed) -> std::optional<std::optional<NormalisedRange>> {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        // Only a positive finite divisor keeps the order for certain; else the values tell.
        const double divisor = std::is_same_v<T, float> ? double(static_cast<float>(mean)) : mean;
        if (!(divisor > 0.0) || !std::isfinite(divisor)) return std::nullopt;
        if (!typed.min_non_zero) return std::optional<NormalisedRange>();
        const double smallest = NormalisedValue(*typed.min_non_zero, mean);
        if (smallest == 0.0) return std::nullopt;
        return std::optional<NormalisedRange>(
            NormalisedRange{smallest, NormalisedValue(*typed.max, mean)});
      },
      statistics);
}

std::optional<NormalisedRange> NormalisedRangeOfBands(
    const Block& region, std::int64_t band_depths,
    const std::function<AnyVolume(const Block&)>& read, double mean) {
  RangeAccumulator whole;
  std::mutex lock;
  for (const Block& band : BandsOf(region, band_depths)) {
    const AnyVolume values = read(band);
    std::visit(
        [&](const auto& typed) {
          const auto* v = typed.data();
          parallel::For(typed.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
            RangeAccumulator piece;
            for (std::int64_t i = first; i < last; ++i) piece.Add(NormalisedValue(v[i], mean));
            const std::lock_guard<std::mutex> hold(lock);
            whole.Merge(piece);
          });
        },
        values);
  }
  return whole.Range();
}

std::optional<HysteresisThresholdValues> HysteresisThresholdsOfBands(
    const AnyValueStatistics& statistics, double mean, double low, double high, const Block& region,
    std::int64_t band_depths, const std::function<AnyVolume(const Block&)>& read) {
  if (const auto range = NormalisedRangeOf(statistics, mean))
    return ThresholdsOfRange(*range, low, high);
  return ThresholdsOfRange(NormalisedRangeOfBands(region, band_depths, read, mean), low, high);
}

}  // namespace glia::soma
