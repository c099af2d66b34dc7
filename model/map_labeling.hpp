// Neighbour count map: for every map voxel the number of its 26 neighbours in the map.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/volume.hpp"

namespace glia::map_labeling {

// The value of background voxels: one more than the largest possible count.
inline constexpr std::int8_t invalid_n_neighbors_c = 27;

// The 26 neighbour offsets (depth, row, column), depth varying slowest.
inline constexpr std::array<std::array<int, 3>, 26> shifts_of_26_neighbors_c = [] {
  std::array<std::array<int, 3>, 26> shifts{};
  int k = 0;
  for (int d = -1; d <= 1; ++d)
    for (int r = -1; r <= 1; ++r)
      for (int c = -1; c <= 1; ++c)
        if (d != 0 || r != 0 || c != 0) shifts[k++] = {d, r, c};
  return shifts;
}();

// Map voxels (non-zero) hold their neighbour count 0..26, background voxels 27;
// neighbours outside the volume count as background.
[[nodiscard]] Volume<std::int8_t> PartLMap(const BinaryMap& map_);

}  // namespace glia::map_labeling
