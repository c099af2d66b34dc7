// How far from an output voxel the inputs of a neighbourhood kernel lie, along each axis and
// on either side: a block of the output is computed exactly from the input block grown by
// the reach (clipped to the volume, where the kernel's edge rule then applies as on the whole
// volume).
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/core/block.hpp"

namespace glia {

struct Reach {
  std::int64_t depths = 0;
  std::int64_t rows = 0;
  std::int64_t cols = 0;

  // The reach of a kernel applied to the output of another: the two added.
  [[nodiscard]] constexpr Reach operator+(const Reach& then) const {
    return {depths + then.depths, rows + then.rows, cols + then.cols};
  }
  friend constexpr bool operator==(const Reach&, const Reach&) = default;
};

// `block` grown by `reach` on every side, clipped to a volume of shape `volume`.
[[nodiscard]] inline Block Grown(const Block& block, const Reach& reach, const Shape& volume) {
  const std::int64_t by[3] = {reach.depths, reach.rows, reach.cols};
  const std::int64_t extent[3] = {volume.depths, volume.rows, volume.cols};
  Block grown;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    grown.start[axis] = std::max<std::int64_t>(0, block.start[axis] - by[axis]);
    grown.stop[axis] = std::min(extent[axis], block.stop[axis] + by[axis]);
  }
  return grown;
}

}  // namespace glia
