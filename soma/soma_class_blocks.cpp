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
        for (std::int64_t i = 0, n = typed.size(); i < n; ++i) {
          const double v = NormalisedValue(typed[i], mean);
          // The hysteresis's own tests: a candidate is above low, a seed a candidate above high.
          if (v > low) classes[i] = v > high ? 2 : 1;
        }
        return classes;
      },
      raw);
}

}  // namespace glia::soma
