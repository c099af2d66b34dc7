#include "soma/soma_stage.hpp"

#include <limits>
#include <stdexcept>
#include <string>

#include "platform/imaging/distance_transform.hpp"
#include "platform/imaging/hysteresis.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/imaging/small_components.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma_detail.hpp"
#include "soma/soma_thresholds.hpp"

namespace glia {

namespace soma::detail {

Footprint FootprintOf(const StructuringElement& structuring_element) {
  if (structuring_element.empty() || structuring_element.front().empty())
    throw std::invalid_argument("soma structuring element is empty");
  Footprint footprint{static_cast<std::int64_t>(structuring_element.size()),
                      static_cast<std::int64_t>(structuring_element.front().size()),
                      {}};
  for (std::size_t r = 0; r < structuring_element.size(); ++r) {
    if (structuring_element[r].size() != structuring_element.front().size())
      throw std::invalid_argument("soma structuring element: row " + std::to_string(r) + " has " +
                                  std::to_string(structuring_element[r].size()) +
                                  " entries, row 0 has " +
                                  std::to_string(structuring_element.front().size()));
    for (const double value : structuring_element[r]) footprint.on.push_back(value != 0.0 ? 1 : 0);
  }
  return footprint;
}

}  // namespace soma::detail

namespace soma {

Volume<double> NormalizedImage(const AnyVolume& image) {
  const double mean = MeanOfMiddleValues(image);
  // A float volume keeps its precision: one 32-bit division per voxel.
  if (const auto* floats = std::get_if<Volume<float>>(&image)) {
    const float divisor = static_cast<float>(mean);
    Volume<double> out(floats->shape());
    for (std::int64_t i = 0, n = floats->size(); i < n; ++i) out[i] = (*floats)[i] / divisor;
    return out;
  }
  return DividedBy(image, mean);
}

std::optional<HysteresisThresholdValues> HysteresisThresholds(const Volume<double>& image,
                                                              double low, double high) {
  double max_image = -std::numeric_limits<double>::infinity();
  double min_image = std::numeric_limits<double>::infinity();
  bool has_non_zero = false;
  for (const double v : image.values()) {
    if (v != v) continue;  // not-a-number takes no part
    if (v > max_image) max_image = v;
    if (v != 0.0) {
      has_non_zero = true;
      if (v < min_image) min_image = v;
    }
  }
  if (!has_non_zero) return std::nullopt;
  return ThresholdsOfRange(NormalisedRange{min_image, max_image}, low, high);
}

BinaryMap Map(const Volume<double>& image, double low, double high,
              const StructuringElement& structuring_element) {
  const Footprint footprint = soma::detail::FootprintOf(structuring_element);
  const std::optional<soma::HysteresisThresholdValues> thresholds =
      soma::HysteresisThresholds(image, low, high);
  if (!thresholds) return BinaryMap(image.shape(), 0);
  const BinaryMap thresholded =
      HysteresisThreshold(image, thresholds->low, thresholds->high, EdgeRule::OutsideIsBackground);
  return SliceClosingThenOpening(thresholded, footprint, EdgeRule::MirrorEdgeRepeated);
}

BinaryMap FilteredMap(const BinaryMap& map, std::int64_t min_area) {
  return WithoutSmallComponents(map, min_area, Connectivity::Full26, EdgeRule::OutsideIsBackground);
}

std::pair<Volume<double>, LabelMap> InfluenceMaps(const LabelMap& map_) {
  BinaryMap labelled(map_.shape());
  const std::int64_t* label = map_.data();
  std::int8_t* feature = labelled.data();
  parallel::For(map_.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) feature[i] = label[i] != 0 ? 1 : 0;
  });
  NearestFeature nearest = EuclideanDistanceWithFeatures(labelled);
  // The feature positions are replaced, in place, by the labels found there.
  std::int64_t* influence = nearest.feature.data();
  parallel::For(map_.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i)
      influence[i] = influence[i] >= 0 ? label[influence[i]] : 0;
  });
  return {std::move(nearest.distance), std::move(nearest.feature)};
}

}  // namespace soma

}  // namespace glia
