// What the checks and the normalisation of an input need to know of its values, gathered in
// one pass over pieces of the volume (bands of planes read one after another, or pieces of a
// volume in memory) and merged. Every statistic merges exactly, whatever the pieces and the
// order they are merged in: largest and smallest values, integer counts, exact 128-bit sums of
// integers, and first positions taken as the smaller raster index. Not-a-number takes no part
// in any of them.
//
// The mean of the normalisation (the values v with 0 < v < maximum) follows from these for
// integer input: the exact sum of the positive values less the maximum times its count, divided
// once. For float input it is a double sum in raster order, whose rounding depends on the
// order: it takes one more pass in raster order, once the maximum is known (MiddleSum).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/core/block.hpp"
#include "platform/core/volume.hpp"

namespace glia {

using UInt128 = unsigned __int128;

// num / den rounded to the nearest double (ties to even); den > 0.
[[nodiscard]] double CorrectlyRoundedQuotient(UInt128 num, std::uint64_t den);

template <class T>
struct ValueStatistics {
  using value_type = T;

  std::optional<T> max;
  std::int64_t max_count = 0;  // voxels equal to the maximum
  UInt128 positive_sum = 0;    // integer types only
  std::uint64_t positive_count = 0;
  std::optional<T> min_non_zero;
  // Finite values of -1 or less: how many, the smallest and the raster index of its first voxel.
  std::int64_t low_count = 0;
  T lowest{};
  std::int64_t lowest_at = -1;
  // Infinite values: how many, and the raster index of the first.
  std::int64_t infinite_count = 0;
  std::int64_t first_infinite_at = -1;

  // Adds `values`, whose first lies at raster index `first_index` of the whole. The running
  // values live in locals, which the compiler keeps in registers, and are merged at the end.
  void Add(std::span<const T> values, std::int64_t first_index) {
    ValueStatistics piece;
    bool has_max = false, has_min = false;
    T largest{}, smallest{};
    std::int64_t largest_count = 0;
    UInt128 sum = 0;
    std::uint64_t positives = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const T v = values[i];
      if constexpr (std::is_floating_point_v<T>) {
        if (v != v) continue;
        if (std::isinf(v)) {
          if (piece.infinite_count++ == 0) piece.first_infinite_at = first_index + std::int64_t(i);
        } else if (v <= T(-1)) {
          piece.AddLow(v, first_index + std::int64_t(i));
        }
      } else if constexpr (std::is_signed_v<T>) {
        if (v <= T(-1)) piece.AddLow(v, first_index + std::int64_t(i));
      }
      if (!has_max || v > largest) {
        largest = v;
        largest_count = 1;
        has_max = true;
      } else if (v == largest) {
        ++largest_count;
      }
      if constexpr (std::is_integral_v<T>) {
        if (v > 0) {
          sum += static_cast<UInt128>(v);
          ++positives;
        }
      }
      if (v != T(0) && (!has_min || v < smallest)) {
        smallest = v;
        has_min = true;
      }
    }
    if (has_max) piece.max = largest;
    piece.max_count = largest_count;
    piece.positive_sum = sum;
    piece.positive_count = positives;
    if (has_min) piece.min_non_zero = smallest;
    Merge(piece);
  }

  // Takes in the statistics of other voxels of the same whole.
  void Merge(const ValueStatistics& other) {
    if (other.max) {
      if (!max || *other.max > *max) {
        max = other.max;
        max_count = other.max_count;
      } else if (*other.max == *max) {
        max_count += other.max_count;
      }
    }
    positive_sum += other.positive_sum;
    positive_count += other.positive_count;
    if (other.min_non_zero && (!min_non_zero || *other.min_non_zero < *min_non_zero))
      min_non_zero = other.min_non_zero;
    if (other.low_count > 0) {
      if (low_count == 0 || other.lowest < lowest ||
          (other.lowest == lowest && other.lowest_at < lowest_at)) {
        lowest = other.lowest;
        lowest_at = other.lowest_at;
      }
      low_count += other.low_count;
    }
    if (other.infinite_count > 0) {
      if (infinite_count == 0 || other.first_infinite_at < first_infinite_at)
        first_infinite_at = other.first_infinite_at;
      infinite_count += other.infinite_count;
    }
  }

  friend bool operator==(const ValueStatistics&, const ValueStatistics&) = default;

 private:
  void AddLow(T v, std::int64_t at) {
    if (low_count++ == 0 || v < lowest) {
      lowest = v;
      lowest_at = at;
    }
  }
};

// The double sum of the values 0 < v < max in raster order, for float input: fed the pieces
// in raster order, one after another.
template <class T>
struct MiddleSum {
  T max{};
  double sum = 0.0;
  std::uint64_t count = 0;

  void Add(std::span<const T> values) {
    for (const T v : values)
      if (v > 0 && v < max) {
        sum += static_cast<double>(v);
        ++count;
      }
  }
  // Not-a-number when no value was counted.
  [[nodiscard]] double Mean() const {
    return count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(count);
  }
};

// One alternative per element type, in the order of AnyVolume's.
using AnyValueStatistics =
    std::variant<ValueStatistics<std::uint8_t>, ValueStatistics<std::int8_t>,
                 ValueStatistics<std::uint16_t>, ValueStatistics<std::int16_t>,
                 ValueStatistics<std::uint32_t>, ValueStatistics<std::int32_t>,
                 ValueStatistics<std::uint64_t>, ValueStatistics<std::int64_t>,
                 ValueStatistics<float>, ValueStatistics<double>>;

// The bands of `band_depths` whole planes of `region`, in depth order: each page of a TIFF,
// with its strips or tiles, lies in one band. Throws std::invalid_argument below one plane.
[[nodiscard]] std::vector<Block> BandsOf(const Block& region, std::int64_t band_depths);

// The statistics of a volume in memory, over pieces on the analysis threads (the same for any
// thread count).
[[nodiscard]] AnyValueStatistics StatisticsOf(const AnyVolume& volume);

// The statistics of the voxels of `region`, read by `read` in bands of `band_depths` whole
// planes of the region, in depth order; each band is read once. Raster indices count within
// the region.
[[nodiscard]] AnyValueStatistics StatisticsOfBands(
    const Block& region, std::int64_t band_depths,
    const std::function<AnyVolume(const Block&)>& read);

// The mean of the values 0 < v < max, as MeanOfMiddleValues gives it for the whole volume:
// for integer input from the statistics alone; for float input `read` is called once more per
// band (in depth order) for the raster-order sum. Not-a-number without such values.
[[nodiscard]] double MeanOfMiddleValuesOfBands(const AnyValueStatistics& statistics,
                                               const Block& region, std::int64_t band_depths,
                                               const std::function<AnyVolume(const Block&)>& read);

// For integer input, the mean from the statistics alone (absent for float input).
[[nodiscard]] std::optional<double> ExactMeanOfMiddleValues(const AnyValueStatistics& statistics);

}  // namespace glia
