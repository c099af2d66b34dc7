// A volume cut into blocks of one chunk shape, in raster order of their positions, and the
// same blocks grown by a halo. Along an axis the last block is shorter when the chunk extent
// does not divide the volume's; a chunk extent larger than the volume's gives one block along
// that axis. A halo is clipped at the volume's faces, so that a kernel run on a grown block
// meets the volume's own faces exactly where a run on the whole volume meets them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/core/block.hpp"
#include "platform/core/volume.hpp"

namespace glia {

// The position of a block in the grid: depth, row, column, counted in blocks.
using ChunkIndex = std::array<std::int64_t, 3>;

class ChunkGrid {
 public:
  // Throws std::invalid_argument when a chunk extent is below 1 or a volume extent negative.
  ChunkGrid(const Shape& volume, const Shape& chunk) : volume_(volume) {
    const std::array<std::int64_t, 3> v{volume.depths, volume.rows, volume.cols};
    const std::array<std::int64_t, 3> c{chunk.depths, chunk.rows, chunk.cols};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (c[axis] < 1 || v[axis] < 0)
        throw std::invalid_argument("a chunk grid of " + chunk.str() + " over " + volume.str() +
                                    ": every chunk extent must be at least 1");
      extent_[axis] = std::max<std::int64_t>(1, std::min(c[axis], v[axis]));
      counts_[axis] = (v[axis] + extent_[axis] - 1) / extent_[axis];
    }
  }

  [[nodiscard]] const Shape& volume() const { return volume_; }
  // The extent of a whole block: the chunk shape, clipped to the volume's.
  [[nodiscard]] Shape chunk() const { return {extent_[0], extent_[1], extent_[2]}; }
  [[nodiscard]] const std::array<std::int64_t, 3>& counts() const { return counts_; }
  [[nodiscard]] std::int64_t size() const { return counts_[0] * counts_[1] * counts_[2]; }

  [[nodiscard]] bool contains(const ChunkIndex& index) const {
    for (std::size_t axis = 0; axis < 3; ++axis)
      if (index[axis] < 0 || index[axis] >= counts_[axis]) return false;
    return true;
  }
  [[nodiscard]] std::int64_t FlatIndex(const ChunkIndex& index) const {
    return (index[0] * counts_[1] + index[1]) * counts_[2] + index[2];
  }
  [[nodiscard]] ChunkIndex IndexAt(std::int64_t flat) const {
    return {flat / (counts_[1] * counts_[2]), flat / counts_[2] % counts_[1], flat % counts_[2]};
  }

  // The voxels of the block at `index`, which must lie in the grid.
  [[nodiscard]] Block BlockAt(const ChunkIndex& index) const {
    const std::array<std::int64_t, 3> v{volume_.depths, volume_.rows, volume_.cols};
    Block block;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      block.start[axis] = index[axis] * extent_[axis];
      block.stop[axis] = std::min(v[axis], block.start[axis] + extent_[axis]);
    }
    return block;
  }

  // The blocks across the faces, edges and corners of the one at `index` (up to 26), in raster
  // order; fewer at the volume's faces.
  [[nodiscard]] std::vector<ChunkIndex> Neighbours(const ChunkIndex& index) const {
    std::vector<ChunkIndex> out;
    for (std::int64_t dd = -1; dd <= 1; ++dd)
      for (std::int64_t dr = -1; dr <= 1; ++dr)
        for (std::int64_t dc = -1; dc <= 1; ++dc) {
          const ChunkIndex next{index[0] + dd, index[1] + dr, index[2] + dc};
          if ((dd != 0 || dr != 0 || dc != 0) && contains(next)) out.push_back(next);
        }
    return out;
  }

  // The blocks that share a voxel with `block` (inside the volume), in raster order.
  [[nodiscard]] std::vector<ChunkIndex> Meeting(const Block& block) const {
    std::array<std::int64_t, 3> first{}, last{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      first[axis] = block.start[axis] / extent_[axis];
      last[axis] = (block.stop[axis] - 1) / extent_[axis];
    }
    std::vector<ChunkIndex> out;
    for (std::int64_t d = first[0]; d <= last[0]; ++d)
      for (std::int64_t r = first[1]; r <= last[1]; ++r)
        for (std::int64_t c = first[2]; c <= last[2]; ++c) out.push_back({d, r, c});
    return out;
  }

 private:
  Shape volume_;
  std::array<std::int64_t, 3> extent_{};
  std::array<std::int64_t, 3> counts_{};
};

// Voxels a neighbourhood reaches beyond a block, per axis (depth, row, column).
using Halo = std::array<std::int64_t, 3>;

// `block` grown by `halo` on every side, clipped at the faces of `volume`.
[[nodiscard]] inline Block Grown(const Block& block, const Halo& halo, const Shape& volume) {
  const std::array<std::int64_t, 3> v{volume.depths, volume.rows, volume.cols};
  Block grown;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    grown.start[axis] = std::max<std::int64_t>(0, block.start[axis] - halo[axis]);
    grown.stop[axis] = std::min(v[axis], block.stop[axis] + halo[axis]);
  }
  return grown;
}

// Where `core` lies within `grown` (which holds it), in the grown block's own coordinates: the
// part of a result computed on the grown block that is kept.
[[nodiscard]] inline Block CoreWithin(const Block& grown, const Block& core) {
  Block within;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    within.start[axis] = core.start[axis] - grown.start[axis];
    within.stop[axis] = core.stop[axis] - grown.start[axis];
  }
  return within;
}

}  // namespace glia
