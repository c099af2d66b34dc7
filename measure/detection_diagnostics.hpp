// What the detection thresholds let through, stage by stage: the figures that tell which
// parameter to move when a stage finds nothing. Kept in summary.json and printed by --explain.
#pragma once

#include <cstdint>
#include <optional>

#include "extension/extension.hpp"
#include "extension/extension_stage.hpp"
#include "path/connection.hpp"
#include "platform/core/volume.hpp"
#include "soma/soma.hpp"
#include "soma/soma_stage.hpp"

namespace glia {

struct SomaDiagnostics {
  // The hysteresis thresholds in intensity units of the input (the normalised copy's
  // thresholds times its divisor, the mean of the middle values); absent when the copy has no
  // non-zero value and nothing can pass.
  std::optional<double> low_threshold;
  std::optional<double> high_threshold;
  std::optional<double> smallest_intensity;  // the range the fractions refer to
  std::optional<double> largest_intensity;
  std::int64_t voxels_above_low = 0;  // of the normalised copy, strictly
  std::int64_t voxels_above_high = 0;
  std::int64_t components_before_size_filter = 0;  // of the map after hysteresis and cleaning
  std::int64_t components_after_size_filter = 0;   // the somas
};

struct ExtensionDiagnostics {
  // The enhanced responses and the thresholds derived from them, all 32-bit; absent without a
  // positive response. The low threshold is as ext_low_c gives it (it is lowered to the high
  // one when above it).
  std::optional<float> smallest_positive_response;
  std::optional<float> largest_response;
  std::optional<float> low_threshold;
  std::optional<float> high_threshold;
  std::int64_t voxels_above_low = 0;  // strictly, of the enhanced volume
  std::int64_t voxels_above_high = 0;
  std::int64_t components_before_size_filter = 0;  // of the coarse map after cleaning
  std::int64_t components_after_size_filter = 0;
  std::int64_t skeleton_voxels = 0;  // after thinning and clearing inside the somas
};

struct DetectionDiagnostics {
  std::optional<SomaDiagnostics> somas;
  std::optional<ExtensionDiagnostics> extensions;
  std::optional<connection::PhaseSummary> soma_to_extension;
  std::optional<connection::PhaseSummary> extension_to_extension;
};

namespace detection_diagnostics {

// Voxels strictly above a stage's low and high thresholds, counted over blocks and added.
struct ThresholdCounts {
  std::int64_t above_low = 0;
  std::int64_t above_high = 0;

  void Merge(const ThresholdCounts& other) {
    above_low += other.above_low;
    above_high += other.above_high;
  }
  friend bool operator==(const ThresholdCounts&, const ThresholdCounts&) = default;
};

// Of the soma copy's voxels over a block of the raw input, normalised for `mean`.
[[nodiscard]] ThresholdCounts SomaCountsOfBlock(const AnyVolume& raw, double mean,
                                                const soma::HysteresisThresholdValues& thresholds);
// Of a block of the enhanced volume; the low threshold as the factor gives it.
[[nodiscard]] ThresholdCounts ExtensionCountsOfBlock(
    const Volume<float>& enhanced, const extension::HysteresisThresholdValues& thresholds);

// The soma stage's figures from the copy's thresholds (absent without a non-zero value), the
// counts over the whole copy, the components of the map after hysteresis and cleaning and the
// number of somas.
[[nodiscard]] SomaDiagnostics OfSomas(
    const std::optional<soma::HysteresisThresholdValues>& thresholds, double divisor,
    const ThresholdCounts& counts, std::int64_t components_before_size_filter, std::int64_t somas);

// The extension stage's figures from the enhanced volume's thresholds (absent without a
// positive response), the counts over the whole volume, the components of the coarse map
// before and after the size filter and the skeleton's voxels.
[[nodiscard]] ExtensionDiagnostics OfExtensions(
    const std::optional<extension::HysteresisThresholdValues>& thresholds,
    const ThresholdCounts& counts, std::int64_t components_before_size_filter,
    std::int64_t components_after_size_filter, std::int64_t skeleton_voxels);

// The soma stage's figures: `normalised` is the soma copy, `divisor` what the input was
// divided by, `map` the map after hysteresis and cleaning and `somas` the number of somas.
[[nodiscard]] SomaDiagnostics OfSomas(const Volume<double>& normalised, double divisor, double low,
                                      double high, const BinaryMap& map, std::int64_t somas);

// The extension stage's figures from the enhanced volume, the coarse map before and after
// the size filter and the skeleton.
[[nodiscard]] ExtensionDiagnostics OfExtensions(const Volume<float>& enhanced, double low,
                                                double high, const BinaryMap& coarse_map,
                                                const BinaryMap& filtered_coarse_map,
                                                const BinaryMap& skeleton);

}  // namespace detection_diagnostics
}  // namespace glia
