#include "path/store_costs.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace glia::connection {
namespace {

glia::Block BlockOfBox(const Voxel& first, const Shape& extents) {
  return {{first.d, first.r, first.c},
          {first.d + extents.depths, first.r + extents.rows, first.c + extents.cols}};
}

}  // namespace

StoreCosts::StoreCosts(ChunkStore raw, SomaBlocks somas, std::vector<std::int64_t> skeleton,
                       std::optional<double> clip)
    : raw_(std::move(raw)),
      somas_(std::move(somas)),
      shape_(raw_.grid().volume()),
      skeleton_(std::move(skeleton)),
      clip_(clip) {
  if (!std::is_sorted(skeleton_.begin(), skeleton_.end()))
    throw std::invalid_argument("StoreCosts: the skeleton's flat indices are not sorted");
  if (!skeleton_.empty() && (skeleton_.front() < 0 || skeleton_.back() >= shape_.size()))
    throw std::out_of_range("StoreCosts: a skeleton index lies outside the volume of shape " +
                            shape_.str());
}

StoreCosts::StoreCosts(ChunkStore raw, const ChunkStore& somas, std::vector<std::int64_t> skeleton,
                       std::optional<double> clip)
    : StoreCosts(
          std::move(raw), [&somas](const glia::Block& block) { return somas.Read(block); },
          std::move(skeleton), clip) {
  if (somas.grid().volume() != shape_)
    throw std::invalid_argument("StoreCosts: soma store " + somas.folder().string() + " of shape " +
                                somas.grid().volume().str() + " for values of shape " +
                                shape_.str());
}

bool StoreCosts::IsBlocked(const Voxel& v) const {
  const std::int64_t i = shape_.index(v);
  if (std::binary_search(skeleton_.begin(), skeleton_.end(), i) || taken_.count(i) != 0)
    return true;
  return std::visit([](const auto& one) { return one[0] != 0; }, somas_(BlockOfBox(v, {1, 1, 1})));
}

void StoreCosts::Block(const Voxel& v) {
  if (!shape_.contains(v))
    throw std::out_of_range("StoreCosts: " + VoxelText(v) + " lies outside the volume of shape " +
                            shape_.str());
  if (!IsBlocked(v)) taken_.insert(shape_.index(v));
}

void StoreCosts::ReadWindow(const Voxel& first, const Shape& extents,
                            std::vector<double>& costs) const {
  const glia::Block block = BlockOfBox(first, extents);
  const AnyVolume values = raw_.Read(block);
  const AnyVolume somas = somas_(block);
  costs.resize(static_cast<std::size_t>(extents.size()));
  constexpr double blocked = std::numeric_limits<double>::infinity();
  std::visit(
      [&](const auto& value, const auto& soma) {
        using T = typename std::decay_t<decltype(value)>::value_type;
        const std::optional<T> top =
            clip_ ? std::optional<T>(static_cast<T>(*clip_)) : std::optional<T>();
        const auto cost_of = [&top](T v) {
          if (top && v > *top) v = *top;
          return 1.0 / (static_cast<double>(v) + 1.0);
        };
        std::size_t k = 0;
        for (std::int64_t d = 0; d < extents.depths; ++d)
          for (std::int64_t r = 0; r < extents.rows; ++r, k += extents.cols) {
            for (std::int64_t c = 0; c < extents.cols; ++c) {
              const std::size_t at = k + static_cast<std::size_t>(c);
              costs[at] = soma[static_cast<std::int64_t>(at)] != 0
                              ? blocked
                              : cost_of(value[static_cast<std::int64_t>(at)]);
            }
            // The skeleton's and the attachments' voxels of the row.
            const std::int64_t row_first = shape_.index(first.d + d, first.r + r, first.c);
            const std::int64_t row_last = row_first + extents.cols;
            for (auto i = std::lower_bound(skeleton_.begin(), skeleton_.end(), row_first);
                 i != skeleton_.end() && *i < row_last; ++i)
              costs[k + static_cast<std::size_t>(*i - row_first)] = blocked;
            for (auto i = taken_.lower_bound(row_first); i != taken_.end() && *i < row_last; ++i)
              costs[k + static_cast<std::size_t>(*i - row_first)] = blocked;
          }
      },
      values, somas);
}

}  // namespace glia::connection
