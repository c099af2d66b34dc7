#include "measure/detection_diagnostics.hpp"

#include "extension/extension_stage.hpp"
#include "platform/imaging/labeling.hpp"
#include "soma/soma_stage.hpp"

namespace glia::detection_diagnostics {
namespace {

template <class T>
std::int64_t Above(const Volume<T>& image, T threshold) {
  std::int64_t n = 0;
  for (const T v : image.values()) n += v > threshold;
  return n;
}

std::int64_t Set(const BinaryMap& map) {
  std::int64_t n = 0;
  for (const std::int8_t v : map.values()) n += v != 0;
  return n;
}

}  // namespace

SomaDiagnostics OfSomas(const Volume<double>& normalised, double divisor, double low, double high,
                        const BinaryMap& map, std::int64_t somas) {
  SomaDiagnostics d;
  if (const auto thresholds = soma::HysteresisThresholds(normalised, low, high)) {
    d.low_threshold = thresholds->low * divisor;
    d.high_threshold = thresholds->high * divisor;
    d.smallest_intensity = thresholds->smallest_non_zero * divisor;
    d.largest_intensity = thresholds->largest * divisor;
    d.voxels_above_low = Above(normalised, thresholds->low);
    d.voxels_above_high = Above(normalised, thresholds->high);
  }
  d.components_before_size_filter =
      LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground).count;
  d.components_after_size_filter = somas;
  return d;
}

ExtensionDiagnostics OfExtensions(const Volume<float>& enhanced, double low, double high,
                                  const BinaryMap& coarse_map, const BinaryMap& filtered_coarse_map,
                                  const BinaryMap& skeleton) {
  ExtensionDiagnostics d;
  if (const auto thresholds = extension::HysteresisThresholds(enhanced, low, high)) {
    d.smallest_positive_response = thresholds->smallest_positive;
    d.largest_response = thresholds->largest;
    d.low_threshold = thresholds->low;
    d.high_threshold = thresholds->high;
    d.voxels_above_low = Above(enhanced, thresholds->low);
    d.voxels_above_high = Above(enhanced, thresholds->high);
  }
  d.components_before_size_filter =
      LabelComponents(coarse_map, Connectivity::Full26, EdgeRule::OutsideIsBackground).count;
  d.components_after_size_filter =
      LabelComponents(filtered_coarse_map, Connectivity::Full26, EdgeRule::OutsideIsBackground)
          .count;
  d.skeleton_voxels = Set(skeleton);
  return d;
}

}  // namespace glia::detection_diagnostics
