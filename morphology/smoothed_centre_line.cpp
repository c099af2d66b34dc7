#include "morphology/smoothed_centre_line.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace glia::smoothed_centre_line {
namespace {

using Position = std::array<double, 3>;

// The interior of `run` (node positions in tree order, the two ends fixed) averaged over
// symmetric windows, in place.
void SmoothRun(const std::vector<std::size_t>& run, int half_width, std::vector<CellNode>& nodes) {
  const auto n = static_cast<std::int64_t>(run.size());
  std::vector<Position> from(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) from[i] = nodes[run[i]].at;
  std::vector<Position> to = from;
  for (int pass = 0; pass < passes_c; ++pass) {
    for (std::int64_t i = 1; i + 1 < n; ++i) {
      const std::int64_t h = std::min<std::int64_t>({half_width, i, n - 1 - i});
      Position sum{0.0, 0.0, 0.0};
      for (std::int64_t j = i - h; j <= i + h; ++j)
        for (std::size_t axis = 0; axis < 3; ++axis)
          sum[axis] += from[static_cast<std::size_t>(j)][axis];
      for (std::size_t axis = 0; axis < 3; ++axis)
        to[static_cast<std::size_t>(i)][axis] = sum[axis] / static_cast<double>(2 * h + 1);
    }
    from = to;
  }
  for (std::size_t i = 1; i + 1 < run.size(); ++i) nodes[run[i]].at = from[i];
}

}  // namespace

int HalfWidth(const VoxelSize& spacing) {
  const double largest = std::max({spacing.depth, spacing.row, spacing.col});
  const double smallest = std::min({spacing.depth, spacing.row, spacing.col});
  return std::max(min_half_width_c,
                  static_cast<int>(std::ceil(per_anisotropy_c * largest / smallest)));
}

std::vector<CellNode> Smoothed(const std::vector<CellNode>& nodes, const VoxelSize& spacing) {
  const int half_width = HalfWidth(spacing);
  std::vector<CellNode> smoothed = nodes;
  std::vector<std::vector<std::size_t>> children(nodes.size());
  for (std::size_t k = 1; k < nodes.size(); ++k)
    children[static_cast<std::size_t>(nodes[k].parent)].push_back(k);
  // A run ends at a node that is not a plain link: a branch point, a terminal point.
  const auto is_link = [&](std::size_t k) { return children[k].size() == 1; };
  for (std::size_t start = 1; start < nodes.size(); ++start) {
    // Runs start at the root's children and at branch points, once per child.
    if (nodes[start].parent != 0 && is_link(start)) continue;
    for (const std::size_t first : children[start]) {
      std::vector<std::size_t> run{start, first};
      while (is_link(run.back())) run.push_back(children[run.back()].front());
      SmoothRun(run, half_width, smoothed);
    }
  }
  return smoothed;
}

}  // namespace glia::smoothed_centre_line
