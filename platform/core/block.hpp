// A box of voxels given by half-open index ranges along depth, row and column.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/core/volume.hpp"

namespace glia {

struct Block {
  std::array<std::int64_t, 3> start{};  // depth, row, column; inclusive
  std::array<std::int64_t, 3> stop{};   // exclusive

  [[nodiscard]] Shape shape() const {
    return {stop[0] - start[0], stop[1] - start[1], stop[2] - start[2]};
  }
  // Every voxel of `volume`.
  [[nodiscard]] static Block Whole(const Shape& volume) {
    return {{0, 0, 0}, {volume.depths, volume.rows, volume.cols}};
  }
  // True when the block is not empty and lies inside `volume`.
  [[nodiscard]] bool FitsIn(const Shape& volume) const {
    const std::array<std::int64_t, 3> extent{volume.depths, volume.rows, volume.cols};
    for (std::size_t axis = 0; axis < 3; ++axis)
      if (start[axis] < 0 || start[axis] >= stop[axis] || stop[axis] > extent[axis]) return false;
    return true;
  }
  // "[[d0, d1], [r0, r1], [c0, c1]]", as the parameter file writes it.
  [[nodiscard]] std::string str() const {
    std::string text = "[";
    for (std::size_t axis = 0; axis < 3; ++axis)
      text += (axis ? ", [" : "[") + std::to_string(start[axis]) + ", " +
              std::to_string(stop[axis]) + "]";
    return text + "]";
  }
  friend bool operator==(const Block&, const Block&) = default;
};

// The voxels of `block` (inside the volume) as a volume of their own.
template <class T>
[[nodiscard]] Volume<T> BlockOf(const Volume<T>& in, const Block& block) {
  Volume<T> out(block.shape());
  const Shape s = out.shape();
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r) {
      const T* src = &in(block.start[0] + d, block.start[1] + r, block.start[2]);
      std::copy(src, src + s.cols, &out(d, r, 0));
    }
  return out;
}

[[nodiscard]] inline AnyVolume BlockOf(const AnyVolume& in, const Block& block) {
  return std::visit([&](const auto& typed) -> AnyVolume { return BlockOf(typed, block); }, in);
}

}  // namespace glia
