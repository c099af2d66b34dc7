#include "morphology/process_radius.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glia::process_radius {

double AtVoxel(const BinaryMap& coarse_map, const Voxel& voxel, const VoxelSize& spacing) {
  const Shape& shape = coarse_map.shape();
  const auto [d, r, c] = voxel;
  if (!shape.contains(d, r, c) || coarse_map(d, r, c) == 0) return 0.0;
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
          if (c + dc < 0 || c + dc >= shape.cols || coarse_map(d + dd, r + dr, c + dc) != 0)
            continue;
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
