// The soma hysteresis thresholds of an input known only by its value statistics and the mean
// of its middle values, as soma::HysteresisThresholds gives them on the whole normalised copy:
// the normalisation divides by a positive constant, rounded once per voxel, which keeps the
// order of the values, so the copy's largest value is the largest input value divided, and its
// smallest non-zero value the smallest non-zero input value divided, unless that one divides
// to zero (a float input of values near the smallest floats): then the bands are read once more.
#pragma once

#include <functional>
#include <optional>

#include "platform/core/block.hpp"
#include "platform/imaging/value_statistics.hpp"
#include "soma/soma_stage.hpp"

namespace glia::soma {

// The smallest non-zero and the largest value of a normalised copy (not-a-number takes no part).
struct NormalisedRange {
  double smallest_non_zero = 0.0;
  double largest = 0.0;
  friend bool operator==(const NormalisedRange&, const NormalisedRange&) = default;
};

// The value a voxel of `v` takes in NormalizedImage for the mean `mean`: a 32-bit float input
// divided in 32 bits, any other in 64.
template <class T>
[[nodiscard]] double NormalisedValue(T v, double mean) {
  if constexpr (std::is_same_v<T, float>)
    return v / static_cast<float>(mean);
  else
    return static_cast<double>(v) / mean;
}

// low and high as fractions of the range, low lowered to high when above it; absent without a
// range (no non-zero value).
[[nodiscard]] std::optional<HysteresisThresholdValues> ThresholdsOfRange(
    const std::optional<NormalisedRange>& range, double low, double high);

// The range of NormalizedImage(input) from the input's statistics and mean: the inner value
// absent when the copy holds no non-zero value, the outer one when the statistics cannot tell.
[[nodiscard]] std::optional<std::optional<NormalisedRange>> NormalisedRangeOf(
    const AnyValueStatistics& statistics, double mean);

// The same from the values, read by `read` in bands of `band_depths` planes of `region`.
[[nodiscard]] std::optional<NormalisedRange> NormalisedRangeOfBands(
    const Block& region, std::int64_t band_depths,
    const std::function<AnyVolume(const Block&)>& read, double mean);

// The thresholds from the statistics, reading the bands once more only when they cannot tell.
[[nodiscard]] std::optional<HysteresisThresholdValues> HysteresisThresholdsOfBands(
    const AnyValueStatistics& statistics, double mean, double low, double high, const Block& region,
    std::int64_t band_depths, const std::function<AnyVolume(const Block&)>& read);

}  // namespace glia::soma
