#include "platform/imaging/nearest_points.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace glia {
namespace {

constexpr std::int64_t kLeafSize = 8;
// Extents and query coordinates below 2^29 in magnitude keep three squared differences within
// 64 bits.
constexpr std::int64_t kLargestCoordinate = std::int64_t{1} << 29;

std::int64_t Square(std::int64_t x) { return x * x; }

// Better: nearer, or as near with a smaller index.
bool Improves(std::int64_t squared, std::int64_t index, const NearestPoints::NearestPoint& best) {
  return best.index < 0 || squared < best.squared ||
         (squared == best.squared && index < best.index);
}

}  // namespace

NearestPoints::NearestPoints(const Shape& shape) : shape_(shape) {
  if (shape.depths > kLargestCoordinate || shape.rows > kLargestCoordinate ||
      shape.cols > kLargestCoordinate)
    throw std::length_error("NearestPoints: the volume shape " + shape.str() +
                            " has an extent beyond 2^29 voxels");
}

void NearestPoints::Insert(const std::vector<std::int64_t>& indices) {
  if (indices.empty()) return;
  const std::int64_t count = shape_.size();
  std::vector<Point> points;
  points.reserve(indices.size());
  for (const std::int64_t i : indices) {
    if (i < 0 || i >= count)
      throw std::out_of_range("NearestPoints::Insert: flat index " + std::to_string(i) +
                              " lies outside the volume of shape " + shape_.str());
    points.push_back({static_cast<std::int32_t>(i / shape_.plane()),
                      static_cast<std::int32_t>(i / shape_.cols % shape_.rows),
                      static_cast<std::int32_t>(i % shape_.cols), i});
  }
  // Trees of up to twice the new points' count join them, so each tree stays at least twice
  // as large as the next.
  while (!trees_.empty() && trees_.back().points.size() <= 2 * points.size()) {
    const std::vector<Point>& smaller = trees_.back().points;
    points.insert(points.end(), smaller.begin(), smaller.end());
    trees_.pop_back();
  }
  trees_.push_back(Build(std::move(points)));
}

NearestPoints::Tree NearestPoints::Build(std::vector<Point> points) {
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.index < b.index; });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const Point& a, const Point& b) { return a.index == b.index; }),
               points.end());
  Tree tree;
  tree.points = std::move(points);
  tree.nodes.reserve(static_cast<std::size_t>(2 * tree.points.size() / kLeafSize + 1));
  BuildNode(tree, 0, static_cast<std::int64_t>(tree.points.size()));
  return tree;
}

std::int32_t NearestPoints::BuildNode(Tree& tree, std::int64_t begin, std::int64_t end) {
  const auto node = static_cast<std::int32_t>(tree.nodes.size());
  tree.nodes.push_back({});
  BoxNode box{};
  box.low[0] = box.low[1] = box.low[2] = std::numeric_limits<std::int32_t>::max();
  box.high[0] = box.high[1] = box.high[2] = std::numeric_limits<std::int32_t>::min();
  box.smallest_index = std::numeric_limits<std::int64_t>::max();
  box.begin = begin;
  box.end = end;
  for (std::int64_t k = begin; k < end; ++k) {
    const Point& p = tree.points[static_cast<std::size_t>(k)];
    const std::int32_t at[3] = {p.d, p.r, p.c};
    for (int axis = 0; axis < 3; ++axis) {
      box.low[axis] = std::min(box.low[axis], at[axis]);
      box.high[axis] = std::max(box.high[axis], at[axis]);
    }
    box.smallest_index = std::min(box.smallest_index, p.index);
  }
  if (end - begin > kLeafSize) {
    // Split at the median of the widest axis.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (box.high[a] - box.low[a] > box.high[axis] - box.low[axis]) axis = a;
    const auto coordinate = [axis](const Point& p) {
      return axis == 0 ? p.d : axis == 1 ? p.r : p.c;
    };
    const std::int64_t middle = begin + (end - begin) / 2;
    std::nth_element(tree.points.begin() + begin, tree.points.begin() + middle,
                     tree.points.begin() + end,
                     [&](const Point& a, const Point& b) { return coordinate(a) < coordinate(b); });
    box.left = BuildNode(tree, begin, middle);
    box.right = BuildNode(tree, middle, end);
  }
  tree.nodes[static_cast<std::size_t>(node)] = box;
  return node;
}

namespace {

// Squared distance from q to the nearest position of a box.
template <class Node>
std::int64_t SquaredDistanceToBox(const Node& node, const std::int64_t (&q)[3]) {
  std::int64_t squared = 0;
  for (int axis = 0; axis < 3; ++axis) {
    if (q[axis] < node.low[axis]) squared += Square(node.low[axis] - q[axis]);
    if (q[axis] > node.high[axis]) squared += Square(q[axis] - node.high[axis]);
  }
  return squared;
}

}  // namespace

void NearestPoints::Search(const Tree& tree, std::int32_t node_index, const std::int64_t (&q)[3],
                           NearestPoint& best) {
  const BoxNode& node = tree.nodes[static_cast<std::size_t>(node_index)];
  if (node.left < 0) {
    for (std::int64_t k = node.begin; k < node.end; ++k) {
      const Point& p = tree.points[static_cast<std::size_t>(k)];
      const std::int64_t squared = Square(p.d - q[0]) + Square(p.r - q[1]) + Square(p.c - q[2]);
      if (Improves(squared, p.index, best)) best = {p.index, squared};
    }
    return;
  }
  const BoxNode& left = tree.nodes[static_cast<std::size_t>(node.left)];
  const BoxNode& right = tree.nodes[static_cast<std::size_t>(node.right)];
  const std::int64_t to_left = SquaredDistanceToBox(left, q);
  const std::int64_t to_right = SquaredDistanceToBox(right, q);
  // The nearer box first; a box is skipped when none of its points can improve on the best,
  // also by a tie with a smaller index.
  const std::pair<std::int32_t, std::int64_t> order[2] = {
      to_left <= to_right ? std::pair{node.left, to_left} : std::pair{node.right, to_right},
      to_left <= to_right ? std::pair{node.right, to_right} : std::pair{node.left, to_left}};
  for (const auto& [child, bound] : order)
    if (Improves(bound, tree.nodes[static_cast<std::size_t>(child)].smallest_index, best))
      Search(tree, child, q, best);
}

NearestPoints::NearestPoint NearestPoints::Nearest(const Voxel& query) const {
  for (const std::int64_t x : {query.d, query.r, query.c})
    if (x <= -kLargestCoordinate || x >= kLargestCoordinate)
      throw std::out_of_range("NearestPoints::Nearest: " + VoxelText(query) +
                              " has a coordinate of 2^29 or more in magnitude");
  const std::int64_t q[3] = {query.d, query.r, query.c};
  NearestPoint best;
  for (const Tree& tree : trees_) Search(tree, 0, q, best);
  return best;
}

}  // namespace glia
