#include "measure/detection_diagnostics.hpp"

#include <span>
#include <variant>

#include "platform/imaging/labeling.hpp"
#include "soma/soma_thresholds.hpp"

namespace glia::detection_diagnostics {
namespace {

template <class T, class U>
ThresholdCounts Above(std::span<const T> values, U low, U high) {
  ThresholdCounts counts;
  for (const T v : values) {
    counts.above_low += v > low;
    counts.above_high += v > high;
  }
  return counts;
}

std::int64_t Set(const BinaryMap& map) {
  std::int64_t n = 0;
  for (const std::int8_t v : map.values()) n += v != 0;
  return n;
}

std::int64_t ComponentCount(const BinaryMap& map) {
  return LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground).count;
}

}  // namespace

ThresholdCounts SomaCountsOfBlock(const AnyVolume& raw, double mean,
                                  const soma::HysteresisThresholdValues& thresholds) {
  return std::visit(
      [&](const auto& typed) {
        ThresholdCounts counts;
        for (std::int64_t i = 0, n = typed.size(); i < n; ++i) {
          const double v = soma::NormalisedValue(typed[i], mean);
          counts.above_low += v > thresholds.low;
          counts.above_high += v > thresholds.high;
        }
        return counts;
      },
      raw);
}

ThresholdCounts ExtensionCountsOfBlock(const Volume<float>& enhanced,
                                       const extension::HysteresisThresholdValues& thresholds) {
  return Above(enhanced.values(), thresholds.low, thresholds.high);
}

SomaDiagnostics OfSomas(const std::optional<soma::HysteresisThresholdValues>& thresholds,
                        double divisor, const ThresholdCounts& counts,
                        std::int64_t components_before_size_filter, std::int64_t somas) {
  SomaDiagnostics d;
  if (thresholds) {
    d.low_threshold = thresholds->low * divisor;
    d.high_threshold = thresholds->high * divisor;
    d.smallest_intensity = thresholds->smallest_non_zero * divisor;
    d.largest_intensity = thresholds->largest * divisor;
    d.voxels_above_low = counts.above_low;
    d.voxels_above_high = counts.above_high;
  }
  d.components_before_size_filter = components_before_size_filter;
  d.components_after_size_filter = somas;
  return d;
}

ExtensionDiagnostics OfExtensions(
    const std::optional<extension::HysteresisThresholdValues>& thresholds,
    const ThresholdCounts& counts, std::int64_t components_before_size_filter,
    std::int64_t components_after_size_filter, std::int64_t skeleton_voxels) {
  ExtensionDiagnostics d;
  if (thresholds) {
    d.smallest_positive_response = thresholds->smallest_positive;
    d.largest_response = thresholds->largest;
    d.low_threshold = thresholds->low;
    d.high_threshold = thresholds->high;
    d.voxels_above_low = counts.above_low;
    d.voxels_above_high = counts.above_high;
  }
  d.components_before_size_filter = components_before_size_filter;
  d.components_after_size_filter = components_after_size_filter;
  d.skeleton_voxels = skeleton_voxels;
  return d;
}

SomaDiagnostics OfSomas(const Volume<double>& normalised, double divisor, double low, double high,
                        const BinaryMap& map, std::int64_t somas) {
  const auto thresholds = soma::HysteresisThresholds(normalised, low, high);
  const ThresholdCounts counts = thresholds
                                     ? Above(normalised.values(), thresholds->low, thresholds->high)
                                     : ThresholdCounts{};
  return OfSomas(thresholds, divisor, counts, ComponentCount(map), somas);
}

ExtensionDiagnostics OfExtensions(const Volume<float>& enhanced, double low, double high,
                                  const BinaryMap& coarse_map, const BinaryMap& filtered_coarse_map,
                                  const BinaryMap& skeleton) {
  const auto thresholds = extension::HysteresisThresholds(enhanced, low, high);
  const ThresholdCounts counts =
      thresholds ? ExtensionCountsOfBlock(enhanced, *thresholds) : ThresholdCounts{};
  return OfExtensions(thresholds, counts, ComponentCount(coarse_map),
                      ComponentCount(filtered_coarse_map), Set(skeleton));
}

}  // namespace glia::detection_diagnostics
