#include "platform/imaging/intensity.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

#include "platform/imaging/value_statistics.hpp"
#include "platform/system/parallel.hpp"

namespace glia {
namespace {

// Pieces of about this many voxels for the loops below.
constexpr std::int64_t kGrain = 1 << 16;

// Two passes, the maximum then the sum, which run faster than the one pass of the value
// statistics; the same sums and the same division as ExactMeanOfMiddleValues and
// MeanOfMiddleValuesOfBands give.
template <class T>
double MeanOfMiddle(const Volume<T>& image) {
  const T* v = image.data();
  const std::int64_t n = image.size();
  // The largest value is the same whatever the order it is looked for in (NaN takes no part).
  std::mutex lock;
  bool has_max = false;
  T max{};
  parallel::For(n, kGrain, [&](std::int64_t first, std::int64_t last) {
    bool found = false;
    T largest{};
    for (std::int64_t i = first; i < last; ++i)
      if (v[i] == v[i] && (!found || v[i] > largest)) {
        largest = v[i];
        found = true;
      }
    const std::lock_guard<std::mutex> hold(lock);
    if (found && (!has_max || largest > max)) {
      max = largest;
      has_max = true;
    }
  });
  if (!has_max) return std::numeric_limits<double>::quiet_NaN();

  std::uint64_t count = 0;
  if constexpr (std::is_integral_v<T>) {
    // Exact (values are positive and fewer than 2^63), so pieces may be summed in any order.
    UInt128 sum = 0;
    parallel::For(n, kGrain, [&](std::int64_t first, std::int64_t last) {
      UInt128 piece_sum = 0;
      std::uint64_t piece_count = 0;
      for (std::int64_t i = first; i < last; ++i)
        if (v[i] > 0 && v[i] < max) {
          piece_sum += static_cast<UInt128>(v[i]);
          ++piece_count;
        }
      const std::lock_guard<std::mutex> hold(lock);
      sum += piece_sum;
      count += piece_count;
    });
    if (count == 0) return std::numeric_limits<double>::quiet_NaN();
    return CorrectlyRoundedQuotient(sum, count);
  } else {
    // A rounded sum depends on its order: one pass in raster order.
    MiddleSum<T> middle{max};
    middle.Add(image.values());
    return middle.Mean();
  }
}

}  // namespace

double MeanOfMiddleValues(const AnyVolume& image) {
  return std::visit([](const auto& volume) { return MeanOfMiddle(volume); }, image);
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
