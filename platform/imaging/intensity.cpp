#include "platform/imaging/intensity.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/imaging/value_statistics.hpp"
#include "platform/system/parallel.hpp"

namespace glia {
namespace {

// Pieces of about this many voxels for the loops below.
constexpr std::int64_t kGrain = 1 << 16;

}  // namespace

double MeanOfMiddleValues(const AnyVolume& image) {
  // The same statistics and the same raster-order sum as a run over bands of planes.
  const AnyValueStatistics statistics = StatisticsOf(image);
  if (const std::optional<double> exact = ExactMeanOfMiddleValues(statistics)) return *exact;
  return std::visit(
      [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if constexpr (std::is_floating_point_v<T>) {
          if (!typed.max) return std::numeric_limits<double>::quiet_NaN();
          middle_sum_t<T> middle{*typed.max};
          middle.Add(std::get<Volume<T>>(image).values());
          return middle.Mean();
        }
        return std::numeric_limits<double>::quiet_NaN();
      },
      statistics);
}

Volume<double> DividedBy(const AnyVolume& image, double divisor) {
  return std::visit(
      [divisor](const auto& volume) {
        Volume<double> out(volume.shape());
        const auto* src = volume.data();
        double* dst = out.data();
        parallel::For(volume.size(), kGrain, [&](std::int64_t first, std::int64_t last) {
          for (std::int64_t i = first; i < last; ++i)
            dst[i] = static_cast<double>(src[i]) / divisor;
        });
        return out;
      },
      image);
}

}  // namespace glia
