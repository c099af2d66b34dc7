#include "extension/response_range.hpp"

namespace glia::extension {

void ResponseRange::Add(std::span<const float> values) {
  ResponseRange piece;
  for (const float v : values) {
    if (v > 0.0f) {
      piece.any_positive = true;
      if (v < piece.smallest_positive) piece.smallest_positive = v;
    }
    if (v > piece.largest) piece.largest = v;
  }
  Merge(piece);
}

void ResponseRange::Merge(const ResponseRange& other) {
  any_positive = any_positive || other.any_positive;
  if (other.smallest_positive < smallest_positive) smallest_positive = other.smallest_positive;
  if (other.largest > largest) largest = other.largest;
}

ResponseRange RangeOf(std::span<const float> values) {
  ResponseRange range;
  range.Add(values);
  return range;
}

std::optional<HysteresisThresholdValues> ThresholdsOfRange(const ResponseRange& range, double low,
                                                           double high) {
  if (!range.any_positive) return std::nullopt;
  return HysteresisThresholdValues{
      range.smallest_positive, range.largest,
      static_cast<float>(low * static_cast<double>(range.smallest_positive)),
      static_cast<float>(high * static_cast<double>(range.largest))};
}

}  // namespace glia::extension
