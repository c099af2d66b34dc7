#include "platform/imaging/block_maxima.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/system/parallel.hpp"

namespace glia {

BlockMaxima::BlockMaxima(const Shape& shape, std::int64_t factor)
    : shape_(shape),
      factor_(factor),
      rows_((shape.rows + factor - 1) / factor),
      cols_((shape.cols + factor - 1) / factor),
      values_(static_cast<std::size_t>(rows_ * cols_), -std::numeric_limits<double>::infinity()),
      first_(values_.size(), std::numeric_limits<std::int64_t>::max()) {
  if (factor < 1) throw std::logic_error("block_maxima_t: the factor must be at least 1");
}

BlockMaxima::BlockMaxima(const Shape& shape, std::int64_t factor, std::vector<double> values,
                         std::vector<std::int64_t> first_zeros)
    : BlockMaxima(shape, factor) {
  if (values.size() != values_.size() || first_zeros.size() != first_.size())
    throw std::logic_error("block_maxima_t: " + std::to_string(values.size()) + " maxima for " +
                           std::to_string(values_.size()) + " blocks");
  values_ = std::move(values);
  first_ = std::move(first_zeros);
}

void BlockMaxima::Take(std::size_t block, double value, std::int64_t index) {
  if (value > values_[block] || (value == values_[block] && index < first_[block])) {
    values_[block] = value;
    first_[block] = index;
  }
}

template <class T>
void BlockMaxima::AddTyped(const Volume<T>& piece, const std::array<std::int64_t, 3>& start) {
  const Shape p = piece.shape();
  if (p.size() == 0) return;
  const auto [d0, r0, c0] = start;
  if (d0 < 0 || r0 < 0 || c0 < 0 || d0 + p.depths > shape_.depths || r0 + p.rows > shape_.rows ||
      c0 + p.cols > shape_.cols)
    throw std::logic_error("block_maxima_t::Add: a piece of " + p.str() +
                           " voxels does not lie inside the volume " + shape_.str() +
                           " at the given start");
  const std::int64_t first_row = r0 / factor_, last_row = (r0 + p.rows - 1) / factor_ + 1;
  const std::int64_t first_col = c0 / factor_, last_col = (c0 + p.cols - 1) / factor_ + 1;
  const auto cols_of = [&](std::int64_t block_col) {
    return std::pair{std::max(block_col * factor_, c0) - c0,
                     std::min((block_col + 1) * factor_, c0 + p.cols) - c0};
  };
  parallel::For(last_row - first_row, 1, [&](std::int64_t from, std::int64_t to) {
    // In the element type: a NaN never wins a comparison, so it never becomes a maximum.
    const T lowest = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                          : std::numeric_limits<T>::lowest();
    std::vector<T> best(static_cast<std::size_t>(last_col - first_col));
    for (std::int64_t block_row = first_row + from; block_row < first_row + to; ++block_row) {
      std::fill(best.begin(), best.end(), lowest);
      const std::int64_t r_begin = std::max(block_row * factor_, r0) - r0;
      const std::int64_t r_end = std::min((block_row + 1) * factor_, r0 + p.rows) - r0;
      for (std::int64_t d = 0; d < p.depths; ++d)
        for (std::int64_t r = r_begin; r < r_end; ++r) {
          const T* line = &piece(d, r, 0);
          for (std::int64_t block_col = first_col; block_col < last_col; ++block_col) {
            T& top = best[static_cast<std::size_t>(block_col - first_col)];
            const auto [c_begin, c_end] = cols_of(block_col);
            for (std::int64_t c = c_begin; c < c_end; ++c) top = line[c] > top ? line[c] : top;
          }
        }
      for (std::int64_t block_col = first_col; block_col < last_col; ++block_col) {
        const T top = best[static_cast<std::size_t>(block_col - first_col)];
        // Equal maxima of two pieces have the same bits except zeros of two signs: then the
        // first zero of this piece in raster order, which the scan above kept, gives the index.
        std::int64_t index = 0;
        if (std::is_floating_point_v<T> && top == T{0}) {
          const auto [c_begin, c_end] = cols_of(block_col);
          index = std::numeric_limits<std::int64_t>::max();
          for (std::int64_t d = 0;
               d < p.depths && index == std::numeric_limits<std::int64_t>::max(); ++d)
            for (std::int64_t r = r_begin;
                 r < r_end && index == std::numeric_limits<std::int64_t>::max(); ++r)
              for (std::int64_t c = c_begin; c < c_end; ++c)
                if (piece(d, r, c) == T{0}) {
                  index = ((d0 + d) * shape_.rows + r0 + r) * shape_.cols + c0 + c;
                  break;
                }
        }
        Take(static_cast<std::size_t>(block_row * cols_ + block_col), static_cast<double>(top),
             index);
      }
    }
  });
}

void BlockMaxima::Add(const AnyVolume& piece, const std::array<std::int64_t, 3>& start) {
  std::visit([&](const auto& typed) { AddTyped(typed, start); }, piece);
}

void BlockMaxima::Merge(const BlockMaxima& other) {
  if (other.factor_ != factor_ || other.shape_ != shape_)
    throw std::logic_error("block_maxima_t::Merge: the maxima of another volume or factor");
  for (std::size_t block = 0; block < values_.size(); ++block)
    Take(block, other.values_[block], other.first_[block]);
}

}  // namespace glia
