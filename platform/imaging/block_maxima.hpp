// The largest value of every factor x factor block of pixels over all planes of a volume,
// gathered from pieces of it (bands of planes, chunks) taken in any order and merged: what the
// maximum projection along depth is drawn from, in the same pass as the other statistics.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/core/volume.hpp"

namespace glia {

class BlockMaxima {
 public:
  // No value yet in any block of a volume of `shape`; `factor` is at least 1.
  BlockMaxima(const Shape& shape, std::int64_t factor);
  // The maxima kept as values() and first_zeros() give them (from a file); throws
  // std::logic_error when their sizes do not fit the shape and factor.
  BlockMaxima(const Shape& shape, std::int64_t factor, std::vector<double> values,
              std::vector<std::int64_t> first_zeros);

  // Takes in `piece`, whose first voxel lies at `start` (depth, row, column) of the volume;
  // its block rows are worked on the analysis threads, each on its own. Throws
  // std::logic_error when the piece does not lie inside the volume.
  void Add(const AnyVolume& piece, const std::array<std::int64_t, 3>& start);
  // Takes in the maxima of other pieces of the same volume, with the same factor (else
  // std::logic_error).
  void Merge(const BlockMaxima& other);

  [[nodiscard]] std::int64_t factor() const { return factor_; }
  [[nodiscard]] std::int64_t rows() const { return rows_; }
  [[nodiscard]] std::int64_t cols() const { return cols_; }
  // Row by row; -infinity in a block where no value was seen (or only NaN, which never wins).
  [[nodiscard]] const std::vector<double>& values() const { return values_; }
  // Per block, the raster index of the first voxel of a zero maximum (else the largest index).
  [[nodiscard]] const std::vector<std::int64_t>& first_zeros() const { return first_; }
  [[nodiscard]] const Shape& shape() const { return shape_; }

 private:
  // Of equal maxima, the one of the smaller raster index wins, as in a scan of the whole
  // volume; they differ only in the sign of a zero.
  void Take(std::size_t block, double value, std::int64_t index);
  template <class T>
  void AddTyped(const Volume<T>& piece, const std::array<std::int64_t, 3>& start);

  Shape shape_;
  std::int64_t factor_ = 1;
  std::int64_t rows_ = 0, cols_ = 0;
  std::vector<double> values_;
  std::vector<std::int64_t> first_;  // raster index of a zero maximum's first voxel
};

}  // namespace glia
