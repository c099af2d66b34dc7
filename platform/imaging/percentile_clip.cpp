#include "platform/imaging/percentile_clip.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/system/number_format.hpp"

namespace glia::percentile_clip {

std::int64_t NearestRank(double p, std::int64_t n) {
  if (!(p > 0.0 && p <= 100.0) || n < 1)
    throw std::invalid_argument("a percentile in (0, 100] of at least one value is needed");
  // p = digits / 10^decimals, read from its shortest text ("99.99": 9999 and 2).
  const std::string text = ShortestDecimal(p);
  unsigned __int128 digits = 0, scale = 100;
  bool after_point = false;
  for (const char c : text) {
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<unsigned>(c - '0');
      if (after_point) scale *= 10;
    } else {
      throw std::invalid_argument("the percentile " + text + " is not a plain decimal");
    }
  }
  const unsigned __int128 product = digits * static_cast<unsigned __int128>(n);
  const auto rank = static_cast<std::int64_t>((product + scale - 1) / scale);
  return std::max<std::int64_t>(rank, 1);
}

IntensityClip ClipAbove(AnyVolume& image, double p) {
  return std::visit(
      [&](auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        IntensityClip clip;
        clip.percentile = p;
        std::vector<T> values;
        values.reserve(static_cast<std::size_t>(typed.size()));
        for (const T v : typed.values()) {
          if constexpr (std::is_floating_point_v<T>)
            if (std::isnan(v)) continue;
          values.push_back(v);
        }
        clip.counted = static_cast<std::int64_t>(values.size());
        if (values.empty()) return clip;
        const auto at = values.begin() + (NearestRank(p, clip.counted) - 1);
        std::nth_element(values.begin(), at, values.end());
        const T limit = *at;
        values = {};
        clip.value = static_cast<double>(limit);
        for (T& v : typed.values())
          if (v > limit) {
            v = limit;
            ++clip.clipped;
          }
        return clip;
      },
      image);
}

}  // namespace glia::percentile_clip
