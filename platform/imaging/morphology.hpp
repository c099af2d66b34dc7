// Per-slice binary/grey morphology with a planar footprint. Edge rule:
// EdgeRule::MirrorEdgeRepeated (the pixel before row 0 reads row 0, the one before it row 1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/core/edge_rule.hpp"
#include "platform/core/reach.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/volume_view.hpp"

namespace glia {

// A planar structuring element. Its centre is element (rows / 2, cols / 2), counting from
// 0, which is the middle element when both extents are odd.
struct Footprint {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::vector<std::int8_t> on;  // rows x cols, raster order, non-zero = in the footprint

  [[nodiscard]] static Footprint Cross3x3();
};

// Each depth plane replaced by its closing (dilation then erosion), then by the opening
// (erosion then dilation) of that; planes are independent.
[[nodiscard]] BinaryMap SliceClosingThenOpening(VolumeView<const std::int8_t> map,
                                                const Footprint& footprint, EdgeRule edge);

// Single per-plane operations, mirror edge. All three throw std::invalid_argument for a
// footprint whose extents do not match its entries or that has no non-zero entry.
[[nodiscard]] BinaryMap SliceDilation(VolumeView<const std::int8_t> map, const Footprint& footprint,
                                      EdgeRule edge);
[[nodiscard]] BinaryMap SliceErosion(VolumeView<const std::int8_t> map, const Footprint& footprint,
                                     EdgeRule edge);

// The reach of SliceDilation and SliceErosion: from the footprint's centre to its farthest
// row and column, none along depth.
[[nodiscard]] inline Reach SliceReach(const Footprint& footprint) {
  return {0, std::max(footprint.rows / 2, footprint.rows - 1 - footprint.rows / 2),
          std::max(footprint.cols / 2, footprint.cols - 1 - footprint.cols / 2)};
}
// The reach of SliceClosingThenOpening: four of those in turn.
[[nodiscard]] inline Reach SliceClosingThenOpeningReach(const Footprint& footprint) {
  const Reach one = SliceReach(footprint);
  return one + one + one + one;
}

}  // namespace glia
