#include "extension/extension_stage.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "extension/frangi_3d.hpp"
#include "extension/response_range.hpp"
#include "platform/imaging/grey_morphology.hpp"
#include "platform/imaging/hysteresis.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/imaging/small_components.hpp"
#include "platform/imaging/thinning_by_component.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/parallel.hpp"

namespace glia {

namespace extension {

frangi_3d::VesselnessParameters DetectionVesselness() {
  return {
      .scales = {.low = 0.1, .high = 3.0, .step = 1.0},
      .alpha = 0.8,
      .beta = 0.5,
      .c = 500.0,
      .bright_on_dark = true,
  };
}

Volume<double> NormalizedImage(const AnyVolume& image) {
  return DividedBy(image, MeanOfMiddleValues(image));
}

std::optional<HysteresisThresholdValues> HysteresisThresholds(const Volume<float>& image,
                                                              double low, double high) {
  // The smallest positive and the largest value are the same in any order of the pieces.
  ResponseRange whole;
  std::mutex lock;
  const float* values = image.data();
  parallel::For(image.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    const ResponseRange piece = RangeOf({values + first, static_cast<std::size_t>(last - first)});
    const std::lock_guard<std::mutex> hold(lock);
    whole.Merge(piece);
  });
  return ThresholdsOfRange(whole, low, high);
}

BinaryMap HysteresisImage(const Volume<float>& image, double low, double high) {
  const std::optional<HysteresisThresholdValues> thresholds =
      HysteresisThresholds(image, low, high);
  // Without a positive value no voxel can pass the high threshold.
  if (!thresholds) return BinaryMap(image.shape());
  return HysteresisThreshold<float>(image, std::min(thresholds->low, thresholds->high),
                                    thresholds->high, EdgeRule::OutsideIsBackground);
}

BinaryMap MorphologicalCleaning(const BinaryMap& image) {
  return MorphologicalCleaning(image, Footprint::Cross3x3());
}

BinaryMap MorphologicalCleaning(const BinaryMap& image, const Footprint& footprint) {
  return SliceClosingThenOpening(image, footprint, EdgeRule::MirrorEdgeRepeated);
}

std::pair<Volume<float>, Volume<float>> EnhancedForDetection(
    const RunContext& context, Volume<double> image, bool in_parallel, std::ostream& out,
    const std::array<std::int64_t, 3>& top_hat_size) {
  // A copy without middle values is not-a-number throughout; such voxels count as 0 (no
  // signal), so that the stage finds nothing there instead of thresholding not-a-number.
  double* voxels = image.data();
  parallel::For(image.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i)
      if (std::isnan(voxels[i])) voxels[i] = 0.0;
  });
  // Each volume is released once the next is formed: the vesselness holds only 32-bit floats.
  Volume<double> top_hat = WhiteTopHat(image, top_hat_size, EdgeRule::OutsideIsZero);
  image = {};
  Volume<float> rounded(top_hat.shape());
  float* to = rounded.data();
  const double* from = top_hat.data();
  parallel::For(top_hat.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) to[i] = static_cast<float>(from[i]);
  });
  top_hat = {};
  return frangi_3d::FrangiEnhancement(
      context, rounded, DetectionVesselness(),
      in_parallel ? frangi_3d::Execution::ProcessPerScale : frangi_3d::Execution::Sequential,
      [&out](double scale) { out << "    scale=" << ShortestDecimal(scale) << std::endl; });
}

BinaryMap CoarseMap(const Volume<float>& image, double low, double high) {
  const Footprint cross = Footprint::Cross3x3();
  return CoarseMap(image, low, high, &cross);
}

BinaryMap CoarseMap(const Volume<float>& image, double low, double high,
                    const Footprint* cleaning) {
  BinaryMap map = HysteresisImage(image, low, high);
  return cleaning ? MorphologicalCleaning(map, *cleaning) : map;
}

BinaryMap FilteredCoarseMap(const BinaryMap& map_, std::int64_t min_size) {
  return WithoutSmallComponents(map_, min_size, Connectivity::Full26,
                                EdgeRule::OutsideIsBackground);
}

BinaryMap FineMapFromCoarseMap(const RunContext& context, const BinaryMap& coarse_map) {
  return ThinnedByComponent(context, coarse_map, EdgeRule::OutsideIsBackground);
}

}  // namespace extension

}  // namespace glia
