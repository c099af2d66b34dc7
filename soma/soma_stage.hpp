// Soma detection, its steps in the order a run takes them, each of its kind (local with a
// reach, reduction, connectivity, sequential: doc/development.md):
//   normalised copy   reduction (the mean of the middle values), then local, reach 0
//   thresholds        reduction (the smallest non-zero and the largest value)
//   hysteresis        connectivity                                        } Map
//   cleaning          local, SliceClosingThenOpeningReach of the element   }
//   size filter       connectivity                                          FilteredMap
//   labelling         connectivity                                          LabelComponents
//   records           reduction                                             Soma::AllFromMap
//   influence maps    connectivity (the nearest soma, however far)          InfluenceMaps
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "model/type.hpp"
#include "platform/core/volume.hpp"
#include "soma/soma.hpp"

namespace glia::soma {

// The volume divided by the mean of its values strictly between 0 and its maximum. A 32-bit
// float volume keeps its precision: one 32-bit division per voxel, held as doubles.
[[nodiscard]] Volume<double> NormalizedImage(const AnyVolume& image);

// The absolute thresholds of the soma hysteresis on a normalised copy: low and high as
// fractions of the range from its smallest non-zero value to its largest (not-a-number values
// take no part); low is lowered to high when above it. Absent without a non-zero value, when
// no voxel passes.
struct HysteresisThresholdValues {
  double smallest_non_zero = 0.0;
  double largest = 0.0;
  double low = 0.0;
  double high = 0.0;
};
[[nodiscard]] std::optional<HysteresisThresholdValues> HysteresisThresholds(
    const Volume<double>& image, double low, double high);

// Hysteresis at fractions of [smallest non-zero, max], then per-slice closing and opening.
// All zero when no voxel is non-zero; throws std::invalid_argument for an empty or ragged
// structuring_element, or one without a non-zero entry.
[[nodiscard]] BinaryMap Map(const Volume<double>& image, double low, double high,
                            const StructuringElement& structuring_element);
// Removes 26-connected components of at most min_area voxels.
[[nodiscard]] BinaryMap FilteredMap(const BinaryMap& map, std::int64_t min_area);
// Distance of every voxel to the nearest labelled voxel, and that voxel's label.
[[nodiscard]] std::pair<Volume<double>, LabelMap> InfluenceMaps(const LabelMap& labels);

}  // namespace glia::soma
