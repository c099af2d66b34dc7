// The half-width of a process at one of its voxels: the distance from the voxel to the
// nearest background voxel of the extension coarse map, the usual estimate from a segmented
// map. A voxel of the background (a connection path through a gap) gets 0; so does a voxel
// when the map has no background voxel at all. Voxels beyond the volume's border do not count
// as background.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia::process_radius {

// The distance from `voxel` (depth, row, column) to the nearest zero voxel of `coarse_map`,
// Euclidean with `spacing`. Searches outwards from the voxel, shell by shell, so that its cost
// follows the radius found rather than the volume.
[[nodiscard]] double AtVoxel(const BinaryMap& coarse_map, const Voxel& voxel,
                             const VoxelSize& spacing);

// The same on a map of `shape` read through `foreground(d, r, c)`, true where the map is not
// zero: a map held in chunks.
template <class Foreground>
[[nodiscard]] double AtVoxelOf(const Shape& shape, Foreground&& foreground, const Voxel& voxel,
                               const VoxelSize& spacing) {
  const auto [d, r, c] = voxel;
  if (!shape.contains(d, r, c) || !foreground(d, r, c)) return 0.0;
  const double nearest_step = std::min({spacing.depth, spacing.row, spacing.col});
  const std::int64_t widest =
      std::max({d, shape.depths - 1 - d, r, shape.rows - 1 - r, c, shape.cols - 1 - c});
  double best_squared = std::numeric_limits<double>::infinity();
  // Shell k holds the voxels whose largest index offset is k: none is nearer than k steps of
  // the smallest voxel side.
  for (std::int64_t k = 1; k <= widest; ++k) {
    const double bound = double(k) * nearest_step;
    if (bound * bound >= best_squared) break;
    for (std::int64_t dd = -k; dd <= k; ++dd) {
      if (d + dd < 0 || d + dd >= shape.depths) continue;
      for (std::int64_t dr = -k; dr <= k; ++dr) {
        if (r + dr < 0 || r + dr >= shape.rows) continue;
        const bool on_shell = dd == -k || dd == k || dr == -k || dr == k;
        // Inside the shell only its two column faces are new.
        const std::int64_t stride = on_shell ? 1 : 2 * k;
        for (std::int64_t dc = -k; dc <= k; dc += stride) {
          if (c + dc < 0 || c + dc >= shape.cols || foreground(d + dd, r + dr, c + dc)) continue;
          const double pd = double(dd) * spacing.depth, pr = double(dr) * spacing.row,
                       pc = double(dc) * spacing.col;
          best_squared = std::min(best_squared, pd * pd + pr * pr + pc * pc);
        }
      }
    }
  }
  return std::isfinite(best_squared) ? std::sqrt(best_squared) : 0.0;
}

}  // namespace glia::process_radius
