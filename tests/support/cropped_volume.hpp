// The block the run analyses by default, cut out of a whole volume: all depths, the rows
// from row0 and the columns from col0, for tests and benchmarks that start from an example.
#pragma once

#include <cstdint>

#include "platform/core/block.hpp"
#include "platform/core/volume.hpp"

namespace glia {

template <class T>
[[nodiscard]] Volume<T> Cropped(const Volume<T>& in, std::int64_t row0, std::int64_t col0) {
  const Shape& s = in.shape();
  return BlockOf(in, Block{{0, row0, col0}, {s.depths, s.rows, s.cols}});
}

}  // namespace glia
