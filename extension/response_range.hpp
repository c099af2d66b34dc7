// The smallest positive and the largest response of an enhanced volume, gathered over pieces
// in any order and merged: both are extremes of 32-bit values, exact whatever the pieces.
#pragma once

#include <limits>
#include <optional>
#include <span>

#include "extension/extension_stage.hpp"

namespace glia::extension {

struct ResponseRange {
  bool any_positive = false;
  float smallest_positive = std::numeric_limits<float>::infinity();
  float largest = -std::numeric_limits<float>::infinity();  // not-a-number takes no part

  void Add(std::span<const float> values);
  void Merge(const ResponseRange& other);
  friend bool operator==(const ResponseRange&, const ResponseRange&) = default;
};

[[nodiscard]] ResponseRange RangeOf(std::span<const float> values);

// The thresholds that HysteresisThresholds gives on a volume of that range; none without a
// positive response.
[[nodiscard]] std::optional<HysteresisThresholdValues> ThresholdsOfRange(const ResponseRange& range,
                                                                         double low, double high);

}  // namespace glia::extension
