#include "morphology/tree_metrics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/system/exact_decimal.hpp"
#include "platform/system/number_format.hpp"

namespace glia::tree_metrics {
namespace {

using Point = std::array<double, 3>;

std::vector<Point> Scaled(const std::vector<CellNode>& nodes, const VoxelSize& spacing) {
  std::vector<Point> points;
  points.reserve(nodes.size());
  for (const CellNode& node : nodes)
    points.push_back(
        {node.at[0] * spacing.depth, node.at[1] * spacing.row, node.at[2] * spacing.col});
  return points;
}

double Distance(const Point& a, const Point& b) {
  const double d = a[0] - b[0], r = a[1] - b[1], c = a[2] - b[2];
  return std::sqrt(d * d + r * r + c * c);
}

std::vector<std::int64_t> ChildCounts(const std::vector<CellNode>& nodes) {
  std::vector<std::int64_t> children(nodes.size(), 0);
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    const std::int64_t parent = nodes[k].parent;
    if (parent < 0 || parent >= std::int64_t(k))
      throw std::logic_error("cell tree: node " + std::to_string(k) + " has parent " +
                             std::to_string(parent) + ", not an earlier node");
    ++children[static_cast<std::size_t>(parent)];
  }
  return children;
}

}  // namespace

std::int64_t LargestMultipleAtMost(double x, double step) {
  if (!(x >= step)) return 0;
  const double quotient = std::floor(x / step);
  if (quotient >= static_cast<double>(sholl_radii_past_c)) return sholl_radii_past_c;
  auto k = static_cast<std::int64_t>(quotient);
  while (double(k + 1) * step <= x) ++k;
  while (k > 0 && double(k) * step > x) --k;
  return k;
}

BranchingMeasures Branching(const std::vector<CellNode>& nodes, const VoxelSize& spacing) {
  BranchingMeasures b;
  if (nodes.size() < 2) return b;
  const std::vector<Point> points = Scaled(nodes, spacing);
  const std::vector<std::int64_t> children = ChildCounts(nodes);
  std::vector<std::int64_t> order(nodes.size(), 0);
  std::vector<double> path(nodes.size(), 0.0);
  b.primary_processes = children[0];
  std::vector<double> edges;  // of the processes, summed exactly: no noise from steps of 0.2
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    const auto parent = static_cast<std::size_t>(nodes[k].parent);
    const double edge = Distance(points[k], points[parent]);
    path[k] = path[parent] + edge;
    order[k] = parent == 0 ? 1 : order[parent] + (children[parent] >= 2 ? 1 : 0);
    if (parent != 0) edges.push_back(edge);
    if (children[k] >= 2) ++b.branch_points;
    if (children[k] == 0) {
      ++b.terminal_points;
      b.max_path_distance = std::max(b.max_path_distance, path[k]);
    }
    b.max_branch_order = std::max(b.max_branch_order, order[k]);
    b.max_extent = std::max(b.max_extent, Distance(points[k], points[0]));
  }
  b.process_length = exact_decimal::Sum(edges);
  return b;
}

std::int64_t ShollRadii(double reach, double step) { return LargestMultipleAtMost(reach, step); }

ShollProfile Sholl(const std::vector<CellNode>& nodes, const VoxelSize& spacing, double step) {
  if (!(step > 0.0) || !std::isfinite(step))
    throw std::invalid_argument("the Sholl step must be a positive finite number, not " +
                                ShortestDecimal(step));
  ShollProfile profile;
  if (nodes.size() < 2) return profile;
  const std::vector<Point> points = Scaled(nodes, spacing);
  std::vector<double> distance(nodes.size());
  double farthest = 0.0;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    distance[k] = Distance(points[k], points[0]);
    farthest = std::max(farthest, distance[k]);
  }
  const std::int64_t radii = ShollRadii(farthest, step);
  if (radii > max_sholl_radii_c)
    throw std::runtime_error(
        "a Sholl step of " + ShortestDecimal(step) + " gives " + std::to_string(radii) +
        " radii for a cell that reaches " + ShortestDecimal(farthest) + ", more than " +
        std::to_string(max_sholl_radii_c) + ": a larger sholl_step_um is needed");
  if (radii == 0) return profile;

  // An edge whose ends lie at distances lo < hi crosses the radii k x step in (lo, hi]: +1
  // from the first such k, -1 after the last.
  std::vector<std::int64_t> change(static_cast<std::size_t>(radii) + 2, 0);
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    const double a = distance[k], b = distance[static_cast<std::size_t>(nodes[k].parent)];
    const double lo = std::min(a, b), hi = std::max(a, b);
    const std::int64_t first = LargestMultipleAtMost(lo, step) + 1;
    const std::int64_t last = std::min(LargestMultipleAtMost(hi, step), radii);
    if (first > last) continue;
    ++change[static_cast<std::size_t>(first)];
    --change[static_cast<std::size_t>(last) + 1];
  }
  profile.radii.reserve(static_cast<std::size_t>(radii));
  profile.intersections.reserve(static_cast<std::size_t>(radii));
  std::int64_t running = 0;
  for (std::int64_t k = 1; k <= radii; ++k) {
    running += change[static_cast<std::size_t>(k)];
    const double radius = double(k) * step;
    profile.radii.push_back(radius);
    profile.intersections.push_back(running);
    profile.sum_intersections += running;
    if (running > profile.max_intersections) {
      profile.max_intersections = running;
      profile.critical_radius = radius;
    }
    if (running > 0) profile.ending_radius = radius;
  }
  return profile;
}

}  // namespace glia::tree_metrics
