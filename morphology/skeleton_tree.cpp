#include "morphology/skeleton_tree.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "platform/system/exact_decimal.hpp"

namespace glia {
namespace {

struct Offset {
  std::int64_t dd, dr, dc;
};

// The 13 neighbours that follow a voxel in raster order, in raster order.
constexpr std::array<Offset, 13> forward_offsets_c = {{
    {0, 0, 1},
    {0, 1, -1},
    {0, 1, 0},
    {0, 1, 1},
    {1, -1, -1},
    {1, -1, 0},
    {1, -1, 1},
    {1, 0, -1},
    {1, 0, 0},
    {1, 0, 1},
    {1, 1, -1},
    {1, 1, 0},
    {1, 1, 1},
}};

int NonZeros(const Offset& o) { return (o.dd != 0) + (o.dr != 0) + (o.dc != 0); }

// Union-find over site positions, with path halving and union by size.
class DisjointSets {
 public:
  explicit DisjointSets(std::int64_t n)
      : parent_(static_cast<std::size_t>(n)), size_(parent_.size(), 1) {
    std::iota(parent_.begin(), parent_.end(), std::int64_t{0});
  }
  // Joins the sets of a and b; false when they were one set already.
  bool Unite(std::int64_t a, std::int64_t b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return false;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
    return true;
  }

 private:
  std::int64_t Find(std::int64_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  std::vector<std::int64_t> parent_;
  std::vector<std::int64_t> size_;
};

}  // namespace

SkeletonTree::SkeletonTree(const VoxelList& sites, const Shape& shape) : shape_(shape) {
  const std::size_t n = sites.size();
  flat_.reserve(n);
  for (const Voxel site : sites) {
    if (!shape.contains(site))
      throw std::invalid_argument("skeleton_tree_t: site " + VoxelText(site) +
                                  " lies outside the volume of shape " + shape.str());
    flat_.push_back(shape.index(site));
  }
  by_flat_.resize(n);
  std::iota(by_flat_.begin(), by_flat_.end(), std::int64_t{0});
  std::sort(by_flat_.begin(), by_flat_.end(),
            [&](std::int64_t a, std::int64_t b) { return flat_[a] < flat_[b]; });
  for (std::size_t k = 1; k < n; ++k)
    if (flat_[by_flat_[k]] == flat_[by_flat_[k - 1]])
      throw std::invalid_argument("skeleton_tree_t: a site is listed twice");

  DisjointSets sets(static_cast<std::int64_t>(n));
  for (int join_class = 1; join_class <= 3; ++join_class)
    for (const std::int64_t position : by_flat_) {
      const std::int64_t f = flat_[position];
      const std::int64_t d = f / shape.plane(), r = f % shape.plane() / shape.cols,
                         c = f % shape.cols;
      for (const Offset& o : forward_offsets_c) {
        if (NonZeros(o) != join_class || !shape.contains(d + o.dd, r + o.dr, c + o.dc)) continue;
        const std::optional<std::int64_t> neighbour = PositionOf({d + o.dd, r + o.dr, c + o.dc});
        if (neighbour && sets.Unite(position, *neighbour))
          edges_.emplace_back(position, *neighbour);
      }
    }
}

std::optional<std::int64_t> SkeletonTree::PositionOf(const Voxel& voxel) const {
  if (!shape_.contains(voxel)) return std::nullopt;
  const std::int64_t f = shape_.index(voxel);
  const auto at = std::lower_bound(
      by_flat_.begin(), by_flat_.end(), f,
      [&](std::int64_t position, std::int64_t value) { return flat_[position] < value; });
  if (at == by_flat_.end() || flat_[*at] != f) return std::nullopt;
  return *at;
}

SkeletonTree::JoinCountTable SkeletonTree::JoinCounts() const {
  JoinCountTable counts{};
  for (const Edge& edge : edges_) {
    const std::int64_t a = flat_[edge.first], b = flat_[edge.second];
    const bool depth = a / shape_.plane() != b / shape_.plane();
    const bool row = a % shape_.plane() / shape_.cols != b % shape_.plane() / shape_.cols;
    const bool col = a % shape_.cols != b % shape_.cols;
    ++counts[(depth ? 4 : 0) + (row ? 2 : 0) + (col ? 1 : 0) - 1];
  }
  return counts;
}

double SkeletonTree::LengthOf(const JoinCountTable& counts,
                              const std::optional<VoxelSize>& voxel_size_um) {
  const VoxelSize size = voxel_size_um.value_or(VoxelSize{1.0, 1.0, 1.0});
  std::vector<double> terms;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 0) continue;
    const std::size_t direction = k + 1;
    // The squared step, exactly in decimal; a step along one axis is the size itself.
    std::vector<double> squares;
    if (direction & 4) squares.push_back(exact_decimal::Product(size.depth, size.depth));
    if (direction & 2) squares.push_back(exact_decimal::Product(size.row, size.row));
    if (direction & 1) squares.push_back(exact_decimal::Product(size.col, size.col));
    const double step = squares.size() == 1 ? ((direction & 4)   ? size.depth
                                               : (direction & 2) ? size.row
                                                                 : size.col)
                                            : std::sqrt(exact_decimal::Sum(squares));
    terms.push_back(exact_decimal::Product(double(counts[k]), step));
  }
  return exact_decimal::Sum(terms);
}

double SkeletonTree::Length(const std::optional<VoxelSize>& voxel_size_um) const {
  return LengthOf(JoinCounts(), voxel_size_um);
}

std::vector<SkeletonTree::SkeletonNode> SkeletonTree::Walk(std::int64_t root) const {
  if (root < 0 || root >= size())
    throw std::out_of_range("skeleton_tree_t::Walk: root " + std::to_string(root) +
                            " is not a site of the tree");
  if (!spans())
    throw std::logic_error("skeleton_tree_t::Walk: the voxels are not one 26-connected component");
  // Neighbours of each position, ascending, in one block.
  std::vector<std::int64_t> first(static_cast<std::size_t>(size()) + 1, 0);
  for (const Edge& e : edges_) {
    ++first[e.first + 1];
    ++first[e.second + 1];
  }
  std::partial_sum(first.begin(), first.end(), first.begin());
  std::vector<std::int64_t> neighbours(2 * edges_.size());
  std::vector<std::int64_t> fill(first.begin(), first.end() - 1);
  for (const Edge& e : edges_) {
    neighbours[fill[e.first]++] = e.second;
    neighbours[fill[e.second]++] = e.first;
  }
  for (std::int64_t p = 0; p < size(); ++p)
    std::sort(neighbours.begin() + first[p], neighbours.begin() + first[p + 1]);

  std::vector<SkeletonNode> walk;
  walk.reserve(static_cast<std::size_t>(size()));
  std::vector<SkeletonNode> stack{{root, -1}};
  while (!stack.empty()) {
    const SkeletonNode node = stack.back();
    stack.pop_back();
    walk.push_back(node);
    // Reversed, so that the child of the smallest position is walked first.
    for (std::int64_t k = first[node.site + 1] - 1; k >= first[node.site]; --k)
      if (neighbours[k] != node.parent) stack.push_back({neighbours[k], node.site});
  }
  return walk;
}

}  // namespace glia
