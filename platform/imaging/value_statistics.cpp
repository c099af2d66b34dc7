#include "platform/imaging/value_statistics.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

// Pieces of about this many voxels for the loops below.
constexpr std::int64_t grain_c = 1 << 16;

template <class T>
ValueStatistics<T> TypedStatisticsOf(const Volume<T>& volume, std::int64_t first_index) {
  const T* values = volume.data();
  std::mutex lock;
  ValueStatistics<T> whole;
  parallel::For(volume.size(), grain_c, [&](std::int64_t first, std::int64_t last) {
    ValueStatistics<T> piece;
    piece.Add({values + first, std::size_t(last - first)}, first_index + first);
    const std::lock_guard<std::mutex> hold(lock);
    whole.Merge(piece);
  });
  return whole;
}

AnyValueStatistics AnyStatisticsOf(const AnyVolume& volume, std::int64_t first_index) {
  return std::visit(
      [&](const auto& typed) -> AnyValueStatistics {
        return TypedStatisticsOf(typed, first_index);
      },
      volume);
}

// The band as read, checked to have the band's shape and the statistics' element type.
AnyVolume ReadBand(const std::function<AnyVolume(const Block&)>& read, const Block& band,
                   std::size_t type_index) {
  AnyVolume values = read(band);
  if (ShapeOf(values) != band.shape() ||
      (type_index != std::variant_npos && values.index() != type_index))
    throw std::logic_error("a band of " + band.str() + " was read with another shape or type");
  return values;
}

}  // namespace

double CorrectlyRoundedQuotient(UInt128 num, std::uint64_t den) {
  constexpr UInt128 exact_limit = UInt128{1} << 53;
  if (num < exact_limit && den < exact_limit)
    return static_cast<double>(num) / static_cast<double>(den);  // both exact: one rounding
  // Scale until the integer quotient has at least 56 bits, then fold the remainder into its
  // lowest bit (a sticky bit below the rounding position) and convert once.
  int shift = 0;
  const UInt128 lower = UInt128{den} << 55;
  while (num < lower) {
    num <<= 1;
    ++shift;
  }
  UInt128 quotient = num / den;
  if (num % den != 0) quotient |= 1;
  return std::ldexp(static_cast<double>(quotient), -shift);
}

std::vector<Block> BandsOf(const Block& region, std::int64_t band_depths) {
  if (band_depths < 1)
    throw std::invalid_argument("bands of " + std::to_string(band_depths) + " planes");
  std::vector<Block> bands;
  for (std::int64_t d = region.start[0]; d < region.stop[0]; d += band_depths) {
    Block band = region;
    band.start[0] = d;
    band.stop[0] = std::min(region.stop[0], d + band_depths);
    bands.push_back(band);
  }
  return bands;
}

AnyValueStatistics StatisticsOf(const AnyVolume& volume) { return AnyStatisticsOf(volume, 0); }

AnyValueStatistics StatisticsOfBands(const Block& region, std::int64_t band_depths,
                                     const std::function<AnyVolume(const Block&)>& read) {
  std::optional<AnyValueStatistics> whole;
  const std::int64_t plane = region.shape().plane();
  for (const Block& band : BandsOf(region, band_depths)) {
    const AnyVolume values = ReadBand(read, band, whole ? whole->index() : std::variant_npos);
    const AnyValueStatistics part =
        AnyStatisticsOf(values, (band.start[0] - region.start[0]) * plane);
    if (!whole) {
      whole = part;
      continue;
    }
    std::visit([&](auto& merged) { merged.Merge(std::get<std::decay_t<decltype(merged)>>(part)); },
               *whole);
  }
  if (!whole) throw std::invalid_argument("statistics of an empty region " + region.str());
  return *whole;
}

std::optional<double> ExactMeanOfMiddleValues(const AnyValueStatistics& statistics) {
  return std::visit(
      [](const auto& typed) -> std::optional<double> {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if constexpr (std::is_floating_point_v<T>) {
          return std::nullopt;
        } else {
          constexpr double none = std::numeric_limits<double>::quiet_NaN();
          if (!typed.max) return none;
          UInt128 sum = typed.positive_sum;
          std::uint64_t count = typed.positive_count;
          if (*typed.max > 0) {
            sum -= static_cast<UInt128>(*typed.max) * static_cast<UInt128>(typed.max_count);
            count -= static_cast<std::uint64_t>(typed.max_count);
          }
          if (count == 0) return none;
          return CorrectlyRoundedQuotient(sum, count);
        }
      },
      statistics);
}

double MeanOfMiddleValuesOfBands(const AnyValueStatistics& statistics, const Block& region,
                                 std::int64_t band_depths,
                                 const std::function<AnyVolume(const Block&)>& read) {
  if (const std::optional<double> exact = ExactMeanOfMiddleValues(statistics)) return *exact;
  return std::visit(
      [&](const auto& typed) -> double {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        if constexpr (std::is_floating_point_v<T>) {
          if (!typed.max) return none;
          MiddleSum<T> middle{*typed.max};
          for (const Block& band : BandsOf(region, band_depths)) {
            const AnyVolume values = ReadBand(read, band, statistics.index());
            middle.Add(std::get<Volume<T>>(values).values());
          }
          return middle.Mean();
        }
        return none;
      },
      statistics);
}

}  // namespace glia
