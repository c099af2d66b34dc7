#include "extension/filter_blocks.hpp"

#include <algorithm>

#include "extension/enhancement_blocks.hpp"
#include "platform/imaging/intensity.hpp"

namespace glia::extension {

frangi_3d::Enhancement EnhancedOfBlock(const RunContext& context, const AnyVolume& raw_grown,
                                       double mean, const Block& grown, const Block& core,
                                       const std::array<std::int64_t, 3>& top_hat) {
  return EnhancedCoreOfBlock(context, DividedBy(raw_grown, mean), grown, core, top_hat);
}

BinaryMap ClassOfBlock(const Volume<float>& enhanced, const HysteresisThresholdValues& thresholds) {
  const float low = std::min(thresholds.low, thresholds.high), high = thresholds.high;
  BinaryMap classes(enhanced.shape(), 0);
  // Through plain pointers: a store of bytes could alias the volumes' own members.
  const float* values = enhanced.data();
  std::int8_t* out = classes.data();
  for (std::int64_t i = 0, n = enhanced.size(); i < n; ++i) {
    const float v = values[i];
    // The hysteresis's own tests: a candidate is above low, a seed a candidate above high
    // (without branches, which noise makes unpredictable).
    out[i] = static_cast<std::int8_t>((v > low) * (1 + (v > high)));
  }
  return classes;
}

}  // namespace glia::extension
