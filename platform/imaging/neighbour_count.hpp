// Counts of 26-neighbours: for every voxel of a binary map at once, or for one voxel of a
// label map among the voxels of one label. Positions outside the volume are background
// (EdgeRule::OutsideIsBackground).
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/edge_rule.hpp"
#include "platform/core/reach.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/volume_view.hpp"
#include "platform/core/voxel.hpp"

namespace glia {

// The value NeighbourCounts gives background voxels: one more than the largest count.
inline constexpr std::int8_t background_count_c = 27;

// The 26 neighbour offsets (depth, row, column), depth varying slowest.
inline constexpr std::array<std::array<int, 3>, 26> neighbour_shifts_26_c = [] {
  std::array<std::array<int, 3>, 26> shifts{};
  int k = 0;
  for (int d = -1; d <= 1; ++d)
    for (int r = -1; r <= 1; ++r)
      for (int c = -1; c <= 1; ++c)
        if (d != 0 || r != 0 || c != 0) shifts[k++] = {d, r, c};
  return shifts;
}();

// Map voxels (non-zero) hold their number of map neighbours 0..26, background voxels
// background_count_c. Its reach is one voxel, neighbour_count_reach_c.
inline constexpr Reach neighbour_count_reach_c{1, 1, 1};
[[nodiscard]] Volume<std::int8_t> NeighbourCounts(VolumeView<const std::int8_t> map, EdgeRule edge);

// The number of 26-neighbours of `voxel` that hold `label` in `labels`.
[[nodiscard]] int NeighboursWithLabel(const LabelMap& labels, const Voxel& voxel,
                                      std::int64_t label, EdgeRule edge);

}  // namespace glia
