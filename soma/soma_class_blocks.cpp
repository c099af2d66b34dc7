#include "soma/soma_class_blocks.hpp"

#include <variant>

#include "soma/soma_thresholds.hpp"

namespace glia::soma {

BinaryMap ClassOfBlock(const AnyVolume& raw, double mean,
                       const HysteresisThresholdValues& thresholds) {
  return std::visit(
      [&](const auto& typed) {
        BinaryMap classes(typed.shape(), 0);
        const double low = thresholds.low, high = thresholds.high;
        // Through plain pointers: a store of bytes could alias the volumes' own members.
        const auto* values = typed.data();
        std::int8_t* out = classes.data();
        for (std::int64_t i = 0, n = typed.size(); i < n; ++i) {
          const double v = NormalisedValue(values[i], mean);
          // The hysteresis's own tests: a candidate is above low, a seed a candidate above high
          // (without branches, which noise makes unpredictable).
          out[i] = static_cast<std::int8_t>((v > low) * (1 + (v > high)));
        }
        return classes;
      },
      raw);
}

}  // namespace glia::soma
